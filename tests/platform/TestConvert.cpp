#include "platform/convert/Convert.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(StrToInt, ReadsWholeDecimalNumbersInRange)
{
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
    for (const char* text : {"", " 1", "1 ", "2147483648", "-2147483649", "1.0", "1e2", "0x10", "abc", "+", "-", "+-1",
                             "--1", "null", "true"}) {
        try {
            StrToInt(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const EConvertError& error) {
            EXPECT_EQ(error.what(), "'" + std::string(text) + "' is not a valid integer value");
        }
    }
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
    EXPECT_FALSE(SameText("@", "`"));
    EXPECT_FALSE(SameText("\xc3\xa9", "\xc3\x89"));
}

} // namespace
