#include "common/APIRegistry.h"

#include <stdexcept>

#include "common/Parameters.h"
#include "platform/error/PlainError.h"

std::vector<std::string> SplitList(const std::string& text)
{
    // The subtraction leaves out the literal's terminating zero, which would otherwise make each
    // later entry lose its first character.
    constexpr std::size_t separatorLength = sizeof ListSeparator - 1;
    std::vector<std::string> entries;
    std::size_t start = 0;
    for (std::size_t end = text.find(ListSeparator); end != std::string::npos; end = text.find(ListSeparator, start)) {
        entries.push_back(text.substr(start, end - start));
        start = end + separatorLength;
    }
    return entries;
}

// An empty entry still gets its separator, so a list of one empty text and an empty list stay
// distinct after SplitList.
std::string JoinList(const std::vector<std::string>& entries)
{
    std::string text;
    for (const auto& entry : entries)
        text += entry + ListSeparator;
    return text;
}

TAPIRegistry::TAPIRegistry(const std::string& carpeta, bool CanCreate) : TRegistry(KEY_READ | KEY_WRITE)
{
    // Callers show or log the text; the store's own exception type stays inside.
    WithPlainErrors([&] {
        SetRootKey(RegistryRootKey);
        if (!OpenKey(ServicesKeyPath + carpeta, CanCreate)) {
            const std::string reason = LastError();
            throw std::runtime_error(std::string("Error opening ") + ServicesKeyPath + carpeta +
                                     (reason.empty() ? "" : ": " + reason));
        }
    });
}

std::string TAPIRegistry::GetString(const std::string& carpeta, const std::string& name)
{
    TAPIRegistry registry(carpeta, true);
    return registry.ReadString(name);
}

void TAPIRegistry::SetString(const std::string& carpeta, const std::string& name, const std::string& value)
{
    TAPIRegistry registry(carpeta, true);
    registry.WriteString(name, value);
    registry.CloseKey();
}

std::int32_t TAPIRegistry::GetInteger(const std::string& carpeta, const std::string& name)
{
    // Opened outside the try, so a key that cannot be opened keeps its own message.
    TAPIRegistry registry(carpeta, true);
    try {
        return registry.ReadInteger(name);
    } catch (const std::exception&) {
        throw std::runtime_error("\"" + name + "\" integer don't exists.");
    }
}

void TAPIRegistry::SetInteger(const std::string& carpeta, const std::string& name, std::int32_t value)
{
    TAPIRegistry registry(carpeta, true);
    registry.WriteInteger(name, value);
    registry.CloseKey();
}

bool TAPIRegistry::GetBool(const std::string& carpeta, const std::string& name)
{
    // Failure to open the key still raises; just the read itself falls back to false.
    TAPIRegistry registry(carpeta, true);
    try {
        return registry.ReadBool(name);
    } catch (const std::exception&) {
        return false;
    }
}

void TAPIRegistry::SetBool(const std::string& carpeta, const std::string& name, bool value)
{
    TAPIRegistry registry(carpeta, true);
    registry.WriteBool(name, value);
    registry.CloseKey();
}

void TAPIRegistry::DelValue(const std::string& carpeta, const std::string& name)
{
    TAPIRegistry registry(carpeta, true);
    registry.DeleteValue(name);
    registry.CloseKey();
}
