/*
 * Encodes passwords into reversible text padded with random filler, and builds and checks codes
 * that carry the current date. The password pair works on 16-bit characters: each becomes two
 * characters of a security string that rotates after every step, and the decoder repeats the same
 * rotations, so both sides need the same string. The date codes turn a text into decimal digits,
 * append the date and hour, and shuffle the result in groups of three; the check undoes the
 * shuffle before comparing. Random filler comes from one locked generator shared by the process.
 */
#include "common/Crypt.h"

#include <chrono>
#include <mutex>
#include <random>
#include <stdexcept>

#include "common/APIRegistry.h"
#include "common/Parameters.h"
#include "platform/convert/Convert.h"
#include "platform/datetime/DateTime.h"

namespace {

constexpr char Alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/";
// Sixteen is the least that works, because the encoder indexes the key with a remainder of 16,
// which runs from 0 to 15.
constexpr std::size_t MinSecurityLength = 16;
// Told apart from an empty result, which is what an empty password decodes to.
const std::string DecodeFailure(1, '\x01');

/// A whole number from 0 to n - 1, 0 when n <= 0, from the one generator of the process. The lock is only there
/// because std::mt19937 must not be drawn from two threads at once.
int Random(int n)
{
    static std::mutex lock;
    static std::mt19937 generator(
        static_cast<std::mt19937::result_type>(std::chrono::system_clock::now().time_since_epoch().count()));
    if (n <= 0)
        return 0;
    std::lock_guard<std::mutex> hold(lock);
    return std::uniform_int_distribution<int>(0, n - 1)(generator);
}

[[noreturn]] void NotUtf8()
{
    throw std::invalid_argument("The text is not UTF-8");
}

/// UTF-8 to 16-bit characters. A surrogate written as its own three-byte sequence is read as that one
/// character, so EnDeCrypt's output reads back.
std::u16string ToUnits(const std::string& text)
{
    std::u16string units;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xE  ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        if (length == 0 || i + length > text.size())
            NotUtf8();
        // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
        // three, 0x07 for four.
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                NotUtf8();
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by sequence length, this refuses overlong forms: C0 80 would give 0, below the
        // 0x80 that two bytes must reach.
        constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF)
            NotUtf8();
        if (code >= 0x10000) {
            // U+1F600 becomes 0xF600 here, giving the pair D83D and DE00.
            code -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (code >> 10));
            units += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            units += static_cast<char16_t>(code);
        }
        i += length;
    }
    return units;
}

void AppendUtf8(std::string& text, char32_t code)
{
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

/// 16-bit characters to UTF-8; a surrogate pair becomes its character, a lone surrogate its own sequence.
std::string FromUnits(const std::u16string& units)
{
    std::string text;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            AppendUtf8(text, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            AppendUtf8(text, unit);
        }
    }
    return text;
}

// Requires at least 16 characters, all from the alphabet and none repeated. Repeats would make a
// character's position in the key ambiguous, and decoding depends on that position.
bool IsUsable(const std::string& securityString)
{
    if (securityString.size() < MinSecurityLength)
        return false;
    const std::string alphabet = Alphabet;
    for (std::size_t i = 0; i < securityString.size(); ++i)
        if (securityString.find(securityString[i], i + 1) != std::string::npos ||
            alphabet.find(securityString[i]) == std::string::npos)
            return false;
    return true;
}

/// The key turns right by one after every code character written or read.
void Rotate(std::string& key)
{
    // "ABCD" becomes "DABC". The key must not be empty; IsUsable ensures that for both callers.
    key.insert(key.begin(), key.back());
    key.pop_back();
}

/// The local date as ddmmyyyy followed by the hour as hh, from the shared clock.
std::string DateHourCode()
{
    return FormatDateTime("%d%m%Y%H", Now());
}

/// Copy in the class library's sense: `count` characters from the 1-based `position`, fewer at the end, none beyond it.
std::u16string Copy(const std::u16string& text, std::size_t position, std::size_t count)
{
    if (position < 1 || position > text.size())
        return u"";
    return text.substr(position - 1, count);
}

} // namespace

std::string PWDSecurityString()
{
    const std::string stored = TAPIRegistry::GetString(ConfigKey, RegPwdSecurityString);
    // A missing value and an empty one both lead to the default.
    return stored.empty() ? DefaultPWDSecurityString : stored;
}

std::string TCrypt::EncodePWDEx(const std::string& Data, const std::string& SecurityString, int MinV, int MaxV)
{
    if (MinV > MaxV)
        std::swap(MinV, MaxV);
    // Limits out of order were swapped above, so these clamps work on an ordered pair. If they
    // still leave MinV above MaxV, Random gets a negative number and returns 0, and MinV alone
    // sets the filler length.
    if (MinV < 0)
        MinV = 0;
    if (MaxV > 100)
        MaxV = 100;
    if (!IsUsable(SecurityString))
        return "";

    // Filler is drawn from characters the key lacks, which is how the decoder can tell it from
    // code. A key that uses the whole alphabet leaves the pool empty and the result without
    // filler.
    std::string pool;
    for (const char c : std::string(Alphabet))
        if (SecurityString.find(c) == std::string::npos)
            pool += c;

    std::string key = SecurityString;
    std::string code;
    for (const char16_t u : ToUnits(Data)) {
        // The second code character would lie beyond the key; storing anything else would lose the password.
        if (u / 16u >= key.size())
            throw std::invalid_argument("The password holds a character that cannot be stored");
        // Low part first, then high. For "A" (65) these are 1 and 4: the first character is
        // key[1], and after one turn key[4] is what stood at index 3 before.
        code += key[u % 16u];
        Rotate(key);
        code += key[u / 16u];
        Rotate(key);
    }

    // The leading filler is one longer than a draw between code characters, whose length runs from
    // MinV to MaxV - 1, or is MinV when both are equal. MakeRNDString shortens it further if the
    // pool runs out.
    std::string result = MakeRNDString(pool, Random(MaxV - MinV) + MinV + 1);
    for (const char c : code) {
        result += c;
        result += MakeRNDString(pool, Random(MaxV - MinV) + MinV);
    }
    return result;
}

std::string TCrypt::DecodePWDEx(const std::string& Data, const std::string& SecurityString)
{
    if (!IsUsable(SecurityString))
        return DecodeFailure;
    // Security-string characters are ASCII, so keeping bytes keeps exactly them; filler and anything else goes.
    std::string kept;
    for (const char c : Data)
        if (SecurityString.find(c) != std::string::npos)
            kept += c;
    // Two code characters make one password character, so an odd count means that something was
    // lost or added.
    if (kept.size() % 2 != 0)
        return DecodeFailure;

    std::string key = SecurityString;
    std::u16string units;
    for (std::size_t i = 0; i < kept.size(); i += 2) {
        // The search cannot miss, since only key characters were kept and turning the key does not
        // change its set. Positions 1 and 4 give back 1 + 16 * 4 = 65.
        const std::size_t x = key.find(kept[i]);
        Rotate(key);
        const std::size_t y = key.find(kept[i + 1]);
        Rotate(key);
        units += static_cast<char16_t>(x + 16 * y);
    }
    return FromUnits(units);
}

std::string TCrypt::MakeRNDString(const std::string& Chars, int Count)
{
    // Each pick is removed from the remaining characters, so none is drawn twice from distinct
    // Chars, and a Count beyond their number yields them all in random order.
    std::u16string left = ToUnits(Chars);
    std::u16string result;
    for (int i = 0; i < Count && !left.empty(); ++i) {
        const int n = static_cast<int>(left.size());
        const auto index = static_cast<std::size_t>(n - Random(n) - 1);
        result += left[index];
        left.erase(index, 1);
    }
    return FromUnits(result);
}

std::string TCrypt::GeneratePWDSecutityString()
{
    // Drawing without repetition from the alphabet gives a string that IsUsable accepts.
    return MakeRNDString(Alphabet, static_cast<int>(MinSecurityLength));
}

std::string TCrypt::EnDeCrypt(const std::string& Value)
{
    std::u16string units = ToUnits(Value);
    // Applying this twice restores the text: 0x0041 becomes 0xFFBE and then 0x0041 again.
    for (char16_t& unit : units)
        unit = static_cast<char16_t>(0xFFFF - unit);
    return FromUnits(units);
}

std::string TCrypt::EncryptDesordre(const std::string& Value)
{
    const std::u16string units = ToUnits(Value);
    const std::size_t whole = units.size() - units.size() % 3;
    // The one or two characters left over after the last full group go first, in their own order;
    // "ABCDEFGH" becomes "GHFEDCBA".
    std::u16string result = units.substr(whole);
    for (std::size_t start = whole; start > 0; start -= 3)
        result += {units[start - 1], units[start - 2], units[start - 3]};
    return FromUnits(result);
}

std::string TCrypt::DecryptReordre(const std::string& Value)
{
    const std::u16string units = ToUnits(Value);
    // The leftover count is the same as on encoding, because the length did not change. "GHFEDCBA"
    // yields "ABC", "DEF" and then "GH".
    const std::size_t rest = units.size() % 3;
    // The groups of three from the last to the first, each reversed, then the units before the first group.
    std::u16string result;
    result.reserve(units.size());
    for (std::size_t end = units.size(); end > rest; end -= 3)
        result.append({units[end - 1], units[end - 2], units[end - 3]});
    result.append(units, 0, rest);
    return FromUnits(result);
}

std::string TCrypt::EncryptAmbDataActual(const std::string& Codi)
{
    std::string digits;
    for (const char16_t unit : ToUnits(Codi)) {
        // Padding to three digits lets the check cut the text into fixed groups: "A" is written as
        // 065.
        std::string number = std::to_string(static_cast<unsigned>(unit));
        digits += std::string(number.size() < 3 ? 3 - number.size() : 0, '0') + number;
    }
    return EncryptDesordre(digits + "$" + DateHourCode());
}

bool TCrypt::EsCorrecteValorAmdDataActual(const std::string& Codi, const std::string& ValorEncriptat)
{
    const std::u16string d = ToUnits(DecryptReordre(ValorEncriptat));
    const std::size_t dollar = d.find(u'$');
    // This is the 1-based position of the dollar sign, as Copy expects, or 0 without one, in which
    // case the loop below does not run. For "065$" followed by the date it is 4, so one group is
    // read and the day starts at 5.
    const std::size_t p = dollar == std::u16string::npos ? 0 : dollar + 1;

    std::u16string s;
    for (std::size_t i = 1; i < p; i += 3) {
        const std::u16string group = Copy(d, i, 3);
        unsigned value = 0;
        for (const char16_t c : group) {
            // A digit count that is no multiple of three pulls the dollar sign into the last
            // group, so such input raises instead of returning false.
            if (c < u'0' || c > u'9')
                throw EConvertError("'" + FromUnits(group) + "' is not a valid integer value");
            value = value * 10 + (c - u'0');
        }
        s += static_cast<char16_t>(value);
    }
    // The hour is dropped here and never compared, so a code holds for the whole local day on
    // which it was made.
    const std::u16string today = ToUnits(DateHourCode().substr(0, 8));
    return s == ToUnits(Codi) && Copy(d, p + 1, 2) == today.substr(0, 2) && Copy(d, p + 3, 2) == today.substr(2, 2) &&
           Copy(d, p + 5, 4) == today.substr(4, 4);
}
