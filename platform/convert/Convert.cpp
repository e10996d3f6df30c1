#include "platform/convert/Convert.h"

#include <algorithm>
#include <charconv>
#include <string>

int StrToInt(std::string_view text)
{
    std::string_view digits = text;
    // from_chars takes a minus sign but no plus sign, and must not see a sign twice.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') {
            digits = {};
        }
    }
    int value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    if (digits.empty() || error != std::errc() || stop != end) {
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    }
    return value;
}

namespace {

// Not std::tolower: that follows the C locale and takes a negative char as undefined behaviour.
char LowerChar(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char UpperChar(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

std::string UpperCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), UpperChar);
    return text;
}

std::string LowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), LowerChar);
    return text;
}

bool SameText(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return LowerChar(x) == LowerChar(y); });
}
