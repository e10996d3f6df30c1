/*
 * Pins down which texts the number and boolean conversions accept and which they refuse, and that
 * case handling touches ASCII letters only. Accepted texts are compared through tables, while
 * refused ones go through ExpectRefused, which also checks the message.
 */
#include "platform/convert/Convert.h"

#include <clocale>
#include <cstdint>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

namespace {

/// Every text must raise EConvertError "'<text>'" followed by `suffix`.
template <class Convert>
void ExpectRefused(Convert convert, std::initializer_list<const char*> texts, const char* suffix)
{
    for (const char* text : texts) {
        try {
            // The result is discarded: returning at all is the failure, and the next line records
            // it without ending the loop, so the remaining texts are still tried.
            convert(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const EConvertError& error) {
            EXPECT_EQ(error.what(), "'" + std::string(text) + "'" + suffix);
        }
    }
}

TEST(StrToInt, ReadsWholeDecimalNumbersInRange)
{
    // The smallest int is written as a subtraction because 2147483648 doesn't fit an int, so
    // negating that literal wouldn't be an int expression.
    const std::pair<const char*, int> cases[] = {
        {"0", 0},
        {"12", 12},
        {"-12", -12},
        {"+7", 7},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(StrToInt(text), expected) << text;
    }
}

TEST(StrToInt, RefusesEverythingElseNamingTheText)
{
    // Includes the first value past each end of the range, which must be refused and not wrapped
    // or clamped.
    ExpectRefused(StrToInt,
                  {"", " 1", "1 ", "2147483648", "-2147483649", "1.0", "1e2", "0x10", "abc", "+", "-", "+-1", "--1",
                   "null", "true"},
                  " is not a valid integer value");
}

TEST(StrToInt64, ReadsTheWholeSigned64BitRangeAndNothingMore)
{
    EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(StrToInt64("+0012"), 12);
    ExpectRefused(StrToInt64, {"", "9223372036854775808", "-9223372036854775809", " 1", "1 ", "12a", "1.0"},
                  " is not a valid integer value");
}

TEST(StrToBool, ReadsNumbersThenWordsInAnyCase)
{
    // Any nonzero number is true, and fractions aren't cut to integers first: "0.5" is true, while
    // "0.0" and "-0" are false.
    const std::pair<const char*, bool> cases[] = {
        {"true", true}, {"TRUE", true}, {"False", false}, {"0", false},  {"2", true},   {"-1", true},
        {"0.0", false}, {"0.5", true},  {"+3", true},     {"1e3", true}, {"-0", false}, {".5", true},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(StrToBool(text), expected) << text;
    }
    // "nan", "inf" and "0x1" are forms that strtod would read as numbers.
    ExpectRefused(StrToBool, {"", "yes", "t", "1,5", " 1", "1 ", "nan", "inf", "truee", "null", "0x1"},
                  " is not a valid boolean value");
}

// A comma decimal separator in the process locale must not change what a number is.
TEST(StrToBool, ReadsNumbersInTheCLocaleWhateverTheProcessLocale)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the text behind the returned pointer.
    const std::string saved = previous ? previous : "C";
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "es_ES.UTF-8"}) {
        if (std::setlocale(LC_NUMERIC, name) == nullptr) {
            // A null result means the locale isn't installed; the current one is unchanged and
            // there is nothing to test.
            continue;
        }
        EXPECT_FALSE(StrToBool("0.0")) << name;
        EXPECT_TRUE(StrToBool("0.5")) << name;
        EXPECT_THROW(StrToBool("0,5"), EConvertError) << name;
    }
    // The locale belongs to the whole process, so leaving it changed would affect later tests.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(AsciiCase, ChangesOnlyAsciiLetters)
{
    // "\xc3\xa9" is a two-byte UTF-8 letter; it must not change, nor the bytes next to the letter ranges.
    const std::string mixed = "Tovrin_CONF @[`{ 09 \xc3\xa9\xc3\x89";
    EXPECT_EQ(UpperCase(mixed), "TOVRIN_CONF @[`{ 09 \xc3\xa9\xc3\x89");
    EXPECT_EQ(LowerCase(mixed), "tovrin_conf @[`{ 09 \xc3\xa9\xc3\x89");
    EXPECT_EQ(UpperCase(""), "");
}

TEST(AsciiCase, SameTextIgnoresOnlyAsciiCase)
{
    EXPECT_TRUE(SameText("Content-Type", "content-TYPE"));
    EXPECT_TRUE(SameText("", ""));
    EXPECT_FALSE(SameText("Content-Type", "Content-Typ"));
    // These two differ only in bit 0x20, as "A" and "a" do, so comparing with that bit masked
    // would wrongly match them. The second bytes of the accented pair below differ the same way,
    // 0xA9 against 0x89.
    EXPECT_FALSE(SameText("@", "`"));
    EXPECT_FALSE(SameText("\xc3\xa9", "\xc3\x89"));
}

} // namespace
