#include "platform/print/CodePage.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

struct TEncodeCase
{
    const char* Name;
    const char* CodePage;
    std::string Text;
    std::string Expected;
};

void PrintTo(const TEncodeCase& c, std::ostream* os)
{
    *os << c.Name;
}

class CodePageEncode : public testing::TestWithParam<TEncodeCase>
{
};

TEST_P(CodePageEncode, GivesExactBytes)
{
    const TEncodeCase& c = GetParam();
    EXPECT_EQ(Utf8ToCodePage(c.Text, c.CodePage), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CodePageEncode,
    testing::Values(
        TEncodeCase{"Latin1252", "1252", "Caf\xC3\xA9 \xE2\x80\x93 \xE2\x80\x9Cq\xE2\x80\x9D \xE2\x80\xA6 \xE2\x82\xAC",
                    "Caf\xE9 \x96 \x93q\x94 \x85 \x80"},
        TEncodeCase{"Latin437", "437", "Caf\xC3\xA9 \xCE\xB1\xCE\xA9 \xC3\x9F \xC2\xBD", "Caf\x82 \xE0\xEA \xE1 \xAB"},
        TEncodeCase{"EuroIn858", "858", "\xE2\x82\xAC", "\xD5"}, TEncodeCase{"TildeIn850", "850", "\xC3\xB1", "\xA4"},
        // Outside the code page: one "?" per character, whatever its UTF-8 length.
        TEncodeCase{"GreekIn1252", "1252", "\xCE\xB1\xCE\xA9", "??"},
        TEncodeCase{"EuroIn437", "437",
                    "a\xE2\x82\xAC"
                    "b",
                    "a?b"},
        TEncodeCase{"EmojiIn1252", "1252", "x\xF0\x9F\x98\x80y", "x?y"},
        TEncodeCase{"CombiningAccent", "1252", "e\xCC\x81", "e?"},
        // Bytes that are no UTF-8 at all: one "?" per broken sequence, the rest kept.
        TEncodeCase{"StrayByte", "1252",
                    "a\xFF"
                    "b",
                    "a?b"},
        TEncodeCase{"CutSequenceAtEnd", "1252", "a\xC3", "a?"},
        TEncodeCase{"CutSequenceInside", "1252",
                    "a\xE2\x82"
                    "b",
                    "a?b"},
        // Printer commands in the text pass through unchanged.
        TEncodeCase{"ControlBytes", "437", std::string("\x1B\x61\x01\x0A\x1D\x56\x42\x00", 8),
                    std::string("\x1B\x61\x01\x0A\x1D\x56\x42\x00", 8)},
        // Windows' numbers of the Unicode encodings, used for files whose byte-order mark names one.
        TEncodeCase{"Utf16LittleEndian", "1200", "a\xE2\x82\xAC\xFF", std::string("a\0\xAC\x20?\0", 6)},
        TEncodeCase{"Utf16BigEndian", "1201", "a\xF0\x9F\x98\x80", std::string("\0a\xD8\x3D\xDE\x00", 6)},
        TEncodeCase{"Utf8", "65001", "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},
        TEncodeCase{"Empty", "1252", "", ""}),
    [](const testing::TestParamInfo<TEncodeCase>& param) { return std::string(param.param.Name); });

TEST(CodePage, LongTextCrossesInternalBuffers)
{
    // Longer than any internal chunk, with two-byte input characters and one unrepresentable one in the middle.
    std::string text;
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        text += "\xC3\xA9";
        expected += '\x82';
        if (i == 1500) {
            text += "\xE2\x82\xAC";
            expected += '?';
        }
    }
    TCodePage converter("437");
    EXPECT_EQ(converter.Encode(text), expected);
    // The converter can be used again.
    EXPECT_EQ(converter.Encode("\xC3\xA9"), "\x82");
}

TEST(CodePage, UnknownCodePagesAreRejected)
{
    for (const char* codePage : {"", "99999", "abc", "CP1252", " 1252", "123456"}) {
        try {
            TCodePage converter(codePage);
            ADD_FAILURE() << "accepted \"" << codePage << "\"";
        } catch (const ECodePageError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Unknown code page \"") + codePage + "\"");
        }
    }
}

} // namespace
