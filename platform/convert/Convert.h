#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

/// A text that does not convert to the type asked for; the message names the text.
class EConvertError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// `text` as a whole decimal number (an optional sign, then digits only) in the signed 32-bit range.
/// Raises EConvertError "'<text>' is not a valid integer value" for any other text, the empty one included.
int StrToInt(std::string_view text);

/// The same for the signed 64-bit range.
std::int64_t StrToInt64(std::string_view text);

/// `text` as a Boolean: a decimal number (read in the C locale, whatever the process locale) gives true
/// exactly when it is not zero; otherwise "true" and "false" in any letter case. Raises EConvertError
/// "'<text>' is not a valid boolean value" for any other text, the empty one included.
bool StrToBool(std::string_view text);

/// `text` with the ASCII letters a-z made upper case; every other byte, UTF-8 included, stays as it is.
std::string UpperCase(std::string text);
/// `text` with the ASCII letters A-Z made lower case; every other byte, UTF-8 included, stays as it is.
std::string LowerCase(std::string text);
/// Whether `a` and `b` are equal but for the case of ASCII letters.
bool SameText(std::string_view a, std::string_view b);
