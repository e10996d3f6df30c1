/*
 * Checks that JSON text survives reading and writing, that broken text gives a null pointer
 * instead of an exception, and that values can be looked up and built. Parse() hands back the
 * root, which owns the tree; Get() and FindValue() return plain pointers into it, so the root must
 * stay alive while they are used. Numbers keep their original spelling, and objects keep member
 * order and duplicate names. The round-trip and bad-text tests draw their inputs from tables and
 * share one case type.
 */
#include "platform/json/Json.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

struct TTextCase
{
    const char* Label;
    // A std::string and not a char pointer, so that an input can contain NUL bytes.
    std::string Input;
    std::string Expected;
};

// GoogleTest prints a case through this operator, so a failure shows the label instead of raw
// bytes or 100,000 brackets.
std::ostream& operator<<(std::ostream& os, const TTextCase& c)
{
    return os << c.Label;
}

class JsonRoundTrip : public testing::TestWithParam<TTextCase>
{
};

TEST_P(JsonRoundTrip, WritesWhatWasRead)
{
    const auto value = TJsonValue::Parse(GetParam().Input);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->ToJson(), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonRoundTrip,
    testing::Values(
        TTextCase{"NumbersKeepTheirText", R"([-0,1.50,1E+2,0.10e-3,123456789012345678901234567890,-12,0,1e-400])",
                  R"([-0,1.50,1E+2,0.10e-3,123456789012345678901234567890,-12,0,1e-400])"},
        TTextCase{"OrderAndDuplicatesKept", R"({"b":1,"a":"x","a":12,"":null})", R"({"b":1,"a":"x","a":12,"":null})"},
        TTextCase{"BlanksDropped", " { \"a\" : [ true , false , null , { } , [ ] ] }\n",
                  R"({"a":[true,false,null,{},[]]})"},
        TTextCase{"EscapesResolvedAndWrittenAgain", R"(["https:\/\/h\/p","\u00e9\ud83d\ude00","q\"b\\n\n\u0001"])",
                  "[\"https://h/p\",\"\xC3\xA9\xF0\x9F\x98\x80\",\"q\\\"b\\\\n\\n\\u0001\"]"},
        TTextCase{"ScalarRoot", "\"text\"", "\"text\""},
        TTextCase{"NulInsideString", R"(["a\u0000b"])", R"(["a\u0000b"])"}),
    [](const testing::TestParamInfo<TTextCase>& param) { return std::string(param.param.Label); });

class JsonBadText : public testing::TestWithParam<TTextCase>
{
};

TEST_P(JsonBadText, GivesNoValue)
{
    EXPECT_EQ(TJsonValue::Parse(GetParam().Input), nullptr);
}

// The expected text stays empty, as the test does not use it. "GarbageAfterNul" needs the s
// suffix: without it the string would end at the NUL and be valid JSON. "TooDeep" has to be given
// up at a depth limit before recursion could use up the stack.
INSTANTIATE_TEST_SUITE_P(Texts, JsonBadText,
                         testing::Values(TTextCase{"Empty", "", ""}, TTextCase{"Blank", "  ", ""},
                                         TTextCase{"Unclosed", R"({"a":1)", ""},
                                         TTextCase{"TrailingComma", R"({"a":1,})", ""},
                                         TTextCase{"TwoRoots", "[1] [2]", ""}, TTextCase{"SingleQuotes", "{'a':1}", ""},
                                         TTextCase{"BareWord", "True", ""}, TTextCase{"LeadingZero", "[01]", ""},
                                         TTextCase{"InvalidUtf8", "[\"\xFF\"]", ""},
                                         TTextCase{"RawControlInString", "[\"a\nb\"]", ""},
                                         TTextCase{"GarbageAfterNul", "{\"a\":1}\0xyz"s, ""},
                                         TTextCase{"TooDeep", std::string(100000, '['), ""}),
                         [](const testing::TestParamInfo<TTextCase>& param) { return std::string(param.param.Label); });

TEST(JsonParse, AcceptsDeepButReasonableNesting)
{
    // Sets a lower bound for that limit: 200 levels must still be read and written back.
    const std::string text = std::string(200, '[') + std::string(200, ']');
    const auto value = TJsonValue::Parse(text);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->ToJson(), text);
}

TEST(JsonValueText, FollowsKind)
{
    // ValueText gives strings unescaped, numbers as written and literals by name. Objects and
    // arrays give "", the same as an empty string, so Kind() is needed to tell them apart.
    const auto value = TJsonValue::Parse(R"({"s":"a\/b","n":-12,"f":1.50,"t":true,"F":false,"z":null,"o":{"x":1},)"
                                         R"("a":[1],"e":""})");
    ASSERT_NE(value, nullptr);
    const std::pair<const char*, const char*> expected[] = {{"s", "a/b"},  {"n", "-12"},   {"f", "1.50"},
                                                            {"t", "true"}, {"F", "false"}, {"z", "null"},
                                                            {"o", ""},     {"a", ""},      {"e", ""}};
    for (const auto& [name, text] : expected) {
        const TJsonValue* member = value->Get(name);
        // Stops the test here, since the next line would use a null pointer.
        ASSERT_NE(member, nullptr) << name;
        EXPECT_EQ(member->ValueText(), text) << name;
    }
    EXPECT_EQ(value->Get("n")->Kind(), TJsonKind::Number);
    EXPECT_EQ(value->Get("e")->Kind(), TJsonKind::String);
}

// The shape of a real user list reply: duplicate keys, string-typed numbers, "rows" as an empty string.
const char* const UserReply = R"({"UserCollection":{"total":"0","rows":""},)"
                              R"("Response":{"code":"0","link":"https:\/\/support.example\/","code":"1"},)"
                              R"("httpResponseStatus":0})";

TEST(JsonLookup, GetTakesTheFirstOfDuplicateNames)
{
    const auto value = TJsonValue::Parse(UserReply);
    ASSERT_NE(value, nullptr);
    const TJsonValue* response = value->Get("Response");
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->Get("code")->Text(), "0");
    // Both "code" members are still there; the second can be reached through Members() but not
    // through Get().
    ASSERT_EQ(response->Members().size(), 3u);
    EXPECT_EQ(response->Members()[2].Name, "code");
    EXPECT_EQ(response->Members()[2].Value->Text(), "1");
    EXPECT_EQ(response->Get("link")->Text(), "https://support.example/");
    // Names are compared with regard to case.
    EXPECT_EQ(value->Get("response"), nullptr);
    // Looking for a member in something that is not an object gives null, so lookups need no check
    // of the kind first.
    EXPECT_EQ(response->Get("code")->Get("code"), nullptr);
}

TEST(JsonLookup, FindValueFollowsDottedPaths)
{
    const auto value = TJsonValue::Parse(UserReply);
    ASSERT_NE(value, nullptr);
    const TJsonValue* rows = value->FindValue("UserCollection.rows");
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->Kind(), TJsonKind::String);
    // A string has no elements, so a caller can loop over "rows" even when the server sends "" in
    // place of a list.
    EXPECT_TRUE(rows->Elements().empty());
    EXPECT_EQ(value->FindValue("Response.code")->Text(), "0");
    // An empty path leads to the value itself, not to null.
    EXPECT_EQ(value->FindValue(""), value.get());
    EXPECT_EQ(value->FindValue("UserCollection.missing"), nullptr);
    EXPECT_EQ(value->FindValue("Response.code.deeper"), nullptr);
    // A path ending in a dot finds nothing, rather than the object before the dot.
    EXPECT_EQ(value->FindValue("UserCollection."), nullptr);
}

TEST(JsonLookup, ElementsKeepTheirOrder)
{
    const auto value = TJsonValue::Parse(R"({"rows":[{"id":"3"},{"id":"1"},{"id":"2"}]})");
    ASSERT_NE(value, nullptr);
    std::string ids;
    for (const auto& row : value->Get("rows")->Elements()) {
        ids += row->Get("id")->Text();
    }
    EXPECT_EQ(ids, "312");
}

TEST(JsonQuote, EscapesWhatJsonRequires)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {R"(C:\dir\)", R"("C:\\dir\\")"},
        {"a/b", R"("a/b")"},
        {"tab\tnl\ncr\rbs\bff\f", R"("tab\tnl\ncr\rbs\bff\f")"},
        {"\x01\x1F\x7F"s, "\"\\u0001\\u001F\x7F\""},
        {"nul\0end"s, R"("nul\u0000end")"},
        {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(JsonQuote(text), expected);
        // Reads the quoted text back, so that the expected strings are themselves shown to be
        // valid JSON with the same meaning.
        const auto back = TJsonValue::Parse(expected);
        ASSERT_NE(back, nullptr) << expected;
        EXPECT_EQ(back->Text(), text);
    }
}

TEST(JsonBuild, ObjectsAndArraysWriteInOrder)
{
    auto array = TJsonValue::MakeArray();
    array->Add(TJsonValue::MakeNumber("1.0")).Add(TJsonValue::MakeBool(false)).Add(TJsonValue::MakeNull());
    auto object = TJsonValue::MakeObject();
    // Add takes over the value, so `array` must not be used afterwards; it returns the container,
    // which allows chaining. The second "z" is appended and does not replace the first.
    object->Add("z", TJsonValue::MakeString("a\"b")).Add("a", std::move(array)).Add("z", TJsonValue::MakeBool(true));
    EXPECT_EQ(object->ToJson(), R"({"z":"a\"b","a":[1.0,false,null],"z":true})");
    // An object needs a name for each member and an array takes none, so the wrong form of Add
    // throws.
    EXPECT_THROW(object->Add(TJsonValue::MakeNull()), std::logic_error);
    EXPECT_THROW(TJsonValue::MakeArray()->Add("x", TJsonValue::MakeNull()), std::logic_error);
}

} // namespace
