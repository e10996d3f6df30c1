#include "platform/convert/Convert.h"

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
