// reg: query, add and delete values of the settings store, in the shape of the Windows command.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/convert/Convert.h"
#include "platform/registry/Registry.h"

namespace {

constexpr const char* RootName = "HKEY_LOCAL_MACHINE";
constexpr const char* NotFound = "ERROR: The system was unable to find the specified registry key or value.";

/// A failure that ends the command with exit code 1 and its text on stderr.
class ECommandError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Throws instead of exiting, so locals are unwound and main prints the text and returns 1. Being
// noreturn, it lets callers go on without a return of their own.
[[noreturn]] void Syntax()
{
    throw ECommandError("ERROR: Invalid syntax.\n"
                        "Usage: reg query KEY [/v NAME]\n"
                        "       reg add KEY /v NAME /t REG_SZ|REG_DWORD|REG_BINARY /d DATA [/f]\n"
                        "       reg delete KEY /v NAME [/f]");
}

// The optional fields tell "not given" from "given but empty": after `/d ""` Data holds an empty
// string, so a second /d is still refused.
struct TOptions
{
    std::string Key;
    std::optional<std::string> Name;
    std::optional<std::string> Type;
    std::optional<std::string> Data;
    bool Force = false;
};

/// Options may be written /v or -v, in any case; each one at most once.
TOptions ParseOptions(const std::vector<std::string>& args, const std::string& allowed)
{
    if (args.empty())
        Syntax();
    TOptions options;
    options.Key = args[0];
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() != 2 || (arg[0] != '/' && arg[0] != '-'))
            Syntax();
        // The size check above guarantees exactly one character after the slash or dash, so index
        // 0 exists.
        const char option = static_cast<char>(UpperCase(arg.substr(1))[0]);
        if (allowed.find(option) == std::string::npos)
            Syntax();
        if (option == 'F') {
            if (options.Force)
                Syntax();
            options.Force = true;
            continue;
        }
        if (i + 1 >= args.size())
            Syntax();
        // /f is handled above and `allowed` has refused unknown letters, so what is neither V nor
        // T here is D.
        std::optional<std::string>& slot = option == 'V' ? options.Name : option == 'T' ? options.Type : options.Data;
        if (slot)
            Syntax();
        // The next word is taken as it stands, even when it looks like an option: `/v /f` names a
        // value "/f" and does not set Force.
        slot = args[++i];
    }
    return options;
}

/// The key path below HKEY_LOCAL_MACHINE; the root may be written out, abbreviated or left off.
std::string KeyPath(const std::string& key)
{
    // Without a backslash `end` is npos and substr yields the whole key. "hklm\Software\X" gives
    // "Software\X", and a bare "HKLM" gives "", the root itself.
    const std::size_t end = key.find('\\');
    const std::string first = UpperCase(key.substr(0, end));
    if (first == "HKLM" || first == RootName)
        return end == std::string::npos ? "" : key.substr(end + 1);
    // Other root names are refused, since falling through would treat them as a subkey of
    // HKEY_LOCAL_MACHINE. Any other first part, as in "Software\X", is taken as a path below that
    // root and returned whole.
    if (first.rfind("HKEY_", 0) == 0 || first == "HKCU" || first == "HKCR" || first == "HKU" || first == "HKCC")
        throw ECommandError("ERROR: Invalid key name.");
    return key;
}

std::string DisplayPath(const TRegistry& registry)
{
    return std::string(RootName) + "\\" + registry.CurrentPath();
}

// Two upper-case digits per byte, high half first and no separators: the bytes 10 and 255 give
// "0AFF", a form ParseBinary accepts again.
std::string Hex(const std::vector<std::uint8_t>& data)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t byte : data) {
        text += Digits[byte >> 4];
        text += Digits[byte & 0xf];
    }
    return text;
}

/// One line of query output: four blanks, name, type and data, each pair four blanks apart.
std::optional<std::string> ValueLine(TRegistry& registry, const std::string& name)
{
    std::string type;
    std::string data;
    switch (registry.GetDataType(name)) {
    case TRegDataType::rdString:
        type = "REG_SZ";
        data = registry.ReadString(name);
        break;
    case TRegDataType::rdInteger: {
        type = "REG_DWORD";
        char buffer[16];
        // The cast to unsigned shows the stored bits, so -1 prints as 0xffffffff. The longest
        // result, "0x" with eight digits and the terminator, takes 11 of the 16 bytes.
        std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<unsigned>(registry.ReadInteger(name)));
        data = buffer;
        break;
    }
    case TRegDataType::rdBinary:
        type = "REG_BINARY";
        data = Hex(registry.ReadBinaryData(name));
        break;
    case TRegDataType::rdUnknown:
        // No line for a type this tool cannot show: Query reports that as not found when the value
        // was asked for by name, and leaves it out of a full listing.
        return std::nullopt;
    }
    return "    " + (name.empty() ? std::string("(Default)") : name) + "    " + type + "    " + data;
}

// Only "y" or "yes", in any case, agrees. At end of input getline leaves the answer empty, which
// counts as no, so an unattended run without /f changes nothing when it reaches the question.
bool Confirm(const std::string& question)
{
    std::cout << question << "? " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    std::cout << '\n';
    const std::string upper = UpperCase(answer);
    return upper == "Y" || upper == "YES";
}

/// The value of a digit already checked to be hexadecimal.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Setting bit 0x20 turns an ASCII capital into its small letter: 'F' becomes 'f', and 'f' -
    // 'a' + 10 is 15.
    return (c | 0x20) - 'a' + 10;
}

std::int32_t ParseDword(const std::string& text)
{
    // A lone "0x" is too short to count as hexadecimal and is then refused as decimal because of
    // its 'x'. A minus sign is refused in both forms.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    const std::string allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos)
        throw ECommandError("ERROR: Invalid REG_DWORD data '" + text + "'.");
    // The range is checked after each digit, so the value never exceeds 0xFFFFFFFF before the next
    // multiplication and 64 bits cannot overflow, however long the text. "4294967296" fails on its
    // last digit.
    std::uint64_t value = 0;
    for (const char c : digits) {
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(HexDigit(c));
        if (value > 0xFFFFFFFFu)
            throw ECommandError("ERROR: Invalid REG_DWORD data '" + text + "'.");
    }
    // Values above 0x7FFFFFFF become negative with the same 32 bits: 4294967295 is handed to the
    // store as -1, and ValueLine's cast turns it back for display.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// Empty text passes both checks and gives an empty vector, so a binary value without bytes can be
// written. "0aff" gives the bytes 10 and 255.
std::vector<std::uint8_t> ParseBinary(const std::string& text)
{
    if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw ECommandError("ERROR: Invalid REG_BINARY data '" + text + "'.");
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; i < text.size(); i += 2)
        data.push_back(static_cast<std::uint8_t>(HexDigit(text[i]) * 16 + HexDigit(text[i + 1])));
    return data;
}

/// The value's name as the store spells it, so the output shows that spelling whatever was typed.
std::string StoredName(TRegistry& registry, const std::string& name)
{
    for (const auto& stored : registry.GetValueNames())
        if (SameText(stored, name))
            return stored;
    return name;
}

int Query(const std::vector<std::string>& args)
{
    const TOptions options = ParseOptions(args, "V");
    TRegistry registry(KEY_READ);
    if (!registry.OpenKey(KeyPath(options.Key), false))
        throw ECommandError(NotFound);
    // Output is gathered here first, so a named value that cannot be shown throws before anything
    // reaches stdout.
    std::string out = "\n" + DisplayPath(registry) + "\n";
    if (options.Name) {
        const auto line = ValueLine(registry, StoredName(registry, *options.Name));
        if (!line)
            throw ECommandError(NotFound);
        std::cout << out << *line << "\n\n";
        return 0;
    }
    for (const auto& name : registry.GetValueNames())
        if (const auto line = ValueLine(registry, name))
            out += *line + "\n";
    out += "\n";
    // Subkeys are listed one level deep as full paths, and their own values are not read.
    for (const auto& sub : registry.GetKeyNames())
        out += DisplayPath(registry) + "\\" + sub + "\n";
    std::cout << out;
    return 0;
}

int Add(const std::vector<std::string>& args)
{
    const TOptions options = ParseOptions(args, "VTDF");
    if (!options.Name)
        Syntax();
    // Without /t the type is REG_SZ, so the unsupported-type branch below is reached only when
    // Type is set and may dereference it.
    const std::string type = UpperCase(options.Type.value_or("REG_SZ"));
    // A missing /d means empty data: an empty string for REG_SZ and no bytes for REG_BINARY, while
    // ParseDword refuses it.
    const std::string data = options.Data.value_or("");
    // Checked before touching the store, so bad data changes nothing.
    std::int32_t number = 0;
    std::vector<std::uint8_t> bytes;
    if (type == "REG_DWORD")
        number = ParseDword(data);
    else if (type == "REG_BINARY")
        bytes = ParseBinary(data);
    else if (type != "REG_SZ")
        throw ECommandError("ERROR: Unsupported type '" + *options.Type + "'.");

    TRegistry registry(KEY_ALL_ACCESS);
    if (!registry.OpenKey(KeyPath(options.Key), true))
        throw ECommandError("ERROR: Access is denied.");
    // With /f neither the lookup nor the question runs. A refusal is thrown like an error, so the
    // command ends with exit code 1 and the old value stays.
    if (!options.Force && registry.ValueExists(*options.Name) &&
        !Confirm("Value " + *options.Name + " exists, overwrite(Yes/No)"))
        throw ECommandError("The operation was cancelled.");
    if (type == "REG_DWORD")
        registry.WriteInteger(*options.Name, number);
    else if (type == "REG_BINARY")
        registry.WriteBinaryData(*options.Name, bytes);
    else
        registry.WriteString(*options.Name, data);
    std::cout << "The operation completed successfully.\n";
    return 0;
}

int Delete(const std::vector<std::string>& args)
{
    const TOptions options = ParseOptions(args, "VF");
    if (!options.Name)
        Syntax();
    const std::string path = KeyPath(options.Key);
    // Looking for the key with read access first keeps two failures apart: a missing key is
    // reported as not found, and a failed open after that as denied access.
    if (!TRegistry(KEY_READ).KeyExists(path))
        throw ECommandError(NotFound);
    TRegistry registry(KEY_ALL_ACCESS);
    if (!registry.OpenKey(path, false))
        throw ECommandError("ERROR: Access is denied.");
    // Checked before the question, so nobody is asked to confirm deleting a value that does not
    // exist.
    if (!registry.ValueExists(*options.Name))
        throw ECommandError(NotFound);
    if (!options.Force && !Confirm("Delete the registry value " + *options.Name + " (Yes/No)"))
        throw ECommandError("The operation was cancelled.");
    registry.DeleteValue(*options.Name);
    std::cout << "The operation completed successfully.\n";
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> words(argv + 1, argv + argc);
    try {
        if (words.empty())
            Syntax();
        const std::string command = UpperCase(words[0]);
        const std::vector<std::string> args(words.begin() + 1, words.end());
        if (command == "QUERY")
            return Query(args);
        if (command == "ADD")
            return Add(args);
        if (command == "DELETE")
            return Delete(args);
        Syntax();
    } catch (const ECommandError& e) {
        // This handler must stand before the one for std::exception, its base class: these
        // messages carry their full text, and the general handler would put a second "ERROR: " in
        // front.
        std::cerr << e.what() << '\n';
    } catch (const std::exception& e) {
        std::cerr << "ERROR: " << e.what() << '\n';
    }
    return 1;
}
