#include "platform/convert/Convert.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>
#include <system_error>

namespace {

template <class T> T WholeNumber(std::string_view text)
{
    std::string_view digits = text;
    // from_chars takes a minus sign but no plus sign, and must not see a sign twice.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') {
            digits = {};
        }
    }
    T value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    if (digits.empty() || error != std::errc() || stop != end) {
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    }
    return value;
}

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

int StrToInt(std::string_view text)
{
    return WholeNumber<int>(text);
}

std::int64_t StrToInt64(std::string_view text)
{
    return WholeNumber<std::int64_t>(text);
}

bool StrToBool(std::string_view text)
{
    std::string_view number = text;
    if (!number.empty() && number.front() == '+') {
        number.remove_prefix(1);
    }
    // from_chars also reads "inf" and "nan"; only digits, a point or a minus sign may begin a number here.
    if (!number.empty() &&
        (std::isdigit(static_cast<unsigned char>(number.front())) || number.front() == '.' || number.front() == '-')) {
        double value = 0;
        const char* end = number.data() + number.size();
        const auto [stop, error] = std::from_chars(number.data(), end, value);
        if (stop == end && error == std::errc()) {
            return value != 0;
        }
    }
    if (SameText(text, "true")) {
        return true;
    }
    if (SameText(text, "false")) {
        return false;
    }
    throw EConvertError("'" + std::string(text) + "' is not a valid boolean value");
}
