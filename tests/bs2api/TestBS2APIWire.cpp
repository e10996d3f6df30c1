#include "bs2api/Wire.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(JsonBody, KeepsThePatternAndEscapesTextsOnly)
{
    EXPECT_EQ(JsonBody(R"({"a": "<>","b":<>,"c":"<>"})", {"q\"\\\n\x01/\xc3\xa9", -7, std::uint8_t{200}}),
              R"({"a": "q\"\\\n\u0001/)"
              "\xc3\xa9"
              R"(","b":-7,"c":"200"})");
    EXPECT_EQ(JsonBody("{}", {}), "{}");
    EXPECT_EQ(JsonBody(R"(["<>"])", {""}), R"([""])");
}

// A text outside quotation marks could end the JSON string it was meant to be; such a pattern is a bug.
TEST(JsonBody, RefusesPatternsThatDoNotFitTheirValues)
{
    const struct
    {
        const char* Pattern;
        std::initializer_list<TBodyValue> Values;
    } cases[] = {
        {R"({"id":<>})", {"1"}},           {R"({"id":"<>})", {"1"}},      {R"({"id":<>"})", {"1"}},
        {R"({"a":"<>","b":"<>"})", {"1"}}, {R"({"a":"<>"})", {"1", "2"}},
    };
    for (const auto& c : cases)
        EXPECT_THROW(JsonBody(c.Pattern, c.Values), std::logic_error) << c.Pattern;
}

} // namespace
