/*
 * Exercises the password codec, the security strings that key it, the random draw helper and the
 * text transforms. A password goes through EncodePWDEx, which mixes its code characters with
 * random filler, and back through DecodePWDEx with the same security string, so most checks assert
 * the round trip and pin exact characters only where the filler can be cut off. An unusable
 * security string shows up in the result, while a character too large for the key raises an
 * exception. The settings and date tests put a temporary store or a fake clock in place before the
 * calls that depend on them.
 */
#include "common/Crypt.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/APIRegistry.h"
#include "common/Parameters.h"
#include "platform/convert/Convert.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TempRegistry.h"

namespace {

const std::string Alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/";
const std::string Key = "0123456789ABCDEF";
// Decoding reports failure as this single character of code 1, which keeps it distinct from the
// empty text that an empty password decodes to.
const std::string Failed(1, '\x01');

std::string PrintableAscii()
{
    std::string text;
    // Stopping before 0x7F leaves out the DEL control character, so the text runs from space to
    // tilde, 95 characters.
    for (char c = 0x20; c < 0x7F; ++c)
        text += c;
    return text;
}

/// Every Latin-1 letter and sign above ASCII, as UTF-8.
std::string Latin1()
{
    std::string text;
    // Each code becomes two UTF-8 bytes: for 0xE9, 0xE9 >> 6 is 3 and gives 0xC3, and 0xE9 & 0x3F
    // is 0x29 and gives 0xA9. Starting at 0xA0 skips the control codes 0x80 to 0x9F.
    for (unsigned code = 0xA0; code <= 0xFF; ++code) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
    return text;
}

TEST(CryptEncodePWDEx, RoundTripsPrintableAsciiAndLatin1)
{
    const std::string keys[] = {DefaultPWDSecurityString, Key, Alphabet, TCrypt::GeneratePWDSecutityString()};
    // Two pieces, or the escape would take the "a" as one more hex digit.
    const std::string passwords[] = {"", "a", PrintableAscii(), Latin1(), std::string("Contrase\xc3\xb1") + "a 2024!"};
    for (const auto& key : keys) {
        for (const auto& password : passwords) {
            const std::string encoded = TCrypt::EncodePWDEx(password, key, 0, 5);
            EXPECT_EQ(password, TCrypt::DecodePWDEx(encoded, key)) << "key " << key;
            EXPECT_EQ(std::string::npos, encoded.find_first_not_of(Alphabet)) << encoded;
        }
        // Alone in its password, each character is coded from the key's starting position, which
        // in the long texts above happens only to the first one.
        for (char c = 0x20; c < 0x7F; ++c)
            ASSERT_EQ(std::string(1, c), TCrypt::DecodePWDEx(TCrypt::EncodePWDEx(std::string(1, c), key, 0, 5), key));
    }
}

TEST(CryptEncodePWDEx, CodeCharactersFollowTheRotatingKey)
{
    // Equal bounds of 0 leave one filler character in front and none after the code characters.
    const std::string encoded = TCrypt::EncodePWDEx("AB\xc3\xa9~", Key, 0, 0);
    // One filler character plus two code characters for each of four characters, the two-byte one
    // counting once: 1 + 4 * 2. A wrong size ends the test here, before the text is indexed.
    ASSERT_EQ(9u, encoded.size());
    // Each character gives its low four bits, then the rest, as positions in the key, and the key
    // shifts right by one after each code character. "A" is 0x41: position 1 gives "1", then
    // position 4 in "F0123..." gives "3". "B" is 0x42: after two shifts position 2 gives "0",
    // after three position 4 gives "1".
    EXPECT_EQ("13015980", encoded.substr(1));
    EXPECT_EQ(std::string::npos, Key.find(encoded[0])) << "filler comes from outside the security string";
}

TEST(CryptEncodePWDEx, FillerIsRandomEveryTime)
{
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string encoded = TCrypt::EncodePWDEx("secret", DefaultPWDSecurityString, 0, 5);
        EXPECT_EQ("secret", TCrypt::DecodePWDEx(encoded, DefaultPWDSecurityString));
        seen.insert(encoded);
    }
    // The set drops duplicates, so it reaches 20 only if no two encodings of the same password
    // were equal.
    EXPECT_EQ(20u, seen.size());
}

TEST(CryptEncodePWDEx, BoundsAreOrderedAndClamped)
{
    struct Case
    {
        int MinV;
        int MaxV;
        std::size_t Shortest; // for "ab": leading run, then four code characters with their runs
        std::size_t Longest;
    };
    // The leading run is one longer than the lower bound at least, and a run after a code
    // character stays below the upper bound unless both are equal. For 3 and 7 that is 4 to 7 in
    // front and 3 to 6 after each code character, hence 4 + 4 * 4 up to 7 + 4 * 7. Swapped bounds
    // give the same range, and negative ones count as 0.
    const Case cases[] = {
        {0, 5, 1 + 4, 5 + 4 * 5},     {7, 3, 4 + 4 * 4, 7 + 4 * 7}, {3, 7, 4 + 4 * 4, 7 + 4 * 7},
        {3, 3, 4 + 4 * 4, 4 + 4 * 4}, {-2, 0, 1 + 4, 1 + 4},        {-2, -2, 1 + 4, 1 + 4},
    };
    for (const auto& c : cases) {
        // Starts above the longest length in the table, 35, so the first encoding replaces it.
        std::size_t shortest = 1000, longest = 0;
        for (int i = 0; i < 200; ++i) {
            const std::string encoded = TCrypt::EncodePWDEx("ab", Key, c.MinV, c.MaxV);
            ASSERT_EQ("ab", TCrypt::DecodePWDEx(encoded, Key));
            shortest = std::min(shortest, encoded.size());
            longest = std::max(longest, encoded.size());
        }
        // Only the limits are asserted, not that the extremes were reached, so the outcome doesn't
        // depend on which lengths were drawn.
        EXPECT_GE(shortest, c.Shortest) << c.MinV << ", " << c.MaxV;
        EXPECT_LE(longest, c.Longest) << c.MinV << ", " << c.MaxV;
    }
    // A run longer than the 48 characters of the pool takes the whole pool, and still decodes.
    EXPECT_EQ("ab", TCrypt::DecodePWDEx(TCrypt::EncodePWDEx("ab", Key, 250, 250), Key));
}

TEST(CryptEncodePWDEx, CharacterBeyondTheKeyIsRefused)
{
    // U+0100 would need a 17th key character; the euro sign far more.
    EXPECT_THROW(TCrypt::EncodePWDEx("\xc4\x80", Key, 0, 5), std::invalid_argument);
    // The euro sign is 0x20AC, whose upper part is 522, far past position 15. The valid "5" before
    // it doesn't lead to a partial result.
    EXPECT_THROW(TCrypt::EncodePWDEx("5\xe2\x82\xac", Key, 0, 5), std::invalid_argument);
    // A longer security string carries more.
    EXPECT_EQ("\xc4\x80", TCrypt::DecodePWDEx(TCrypt::EncodePWDEx("\xc4\x80", Alphabet, 0, 5), Alphabet));
}

TEST(CryptDecodePWDEx, TextsThatDoNotDecode)
{
    struct Case
    {
        const char* Name;
        std::string Data;
        std::string Decoded;
    };
    // Characters outside the key are dropped first, and the rest is read in pairs. "-1 3-" leaves
    // "13", which is "A"; "g1h3j0" leaves "130", and the unpaired "0" fails the whole text instead
    // of yielding "A". Having no key characters left is an empty password, not a failure.
    const Case cases[] = {
        {"empty", "", ""},
        {"filler only", "ghijkl", ""},
        {"foreign characters only", "-_ \xc3\xa9!", ""},
        {"odd number of key characters", "g1h3j0", Failed},
        {"foreign characters are dropped", "-1 3-", "A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Decoded, TCrypt::DecodePWDEx(c.Data, Key)) << c.Name;
}

TEST(CryptSecurityString, UnusableStringsEncodeNothingAndDecodeToCodeOne)
{
    const std::string unusable[] = {
        "",
        "0123456789ABCDE",  // 15 characters
        "0123456789ABCDEA", // A twice
        "0123456789ABCDE-", // hyphen is outside the alphabet
        "0123456789ABCDE\xc3\xa9",
    };
    // Encoded with a usable key, so a failed decode below can only come from the key being tried.
    const std::string encoded = TCrypt::EncodePWDEx("secret", Key, 0, 5);
    for (const auto& key : unusable) {
        EXPECT_EQ("", TCrypt::EncodePWDEx("secret", key, 0, 5)) << key;
        EXPECT_EQ(Failed, TCrypt::DecodePWDEx(encoded, key)) << key;
    }
    EXPECT_NE("secret", TCrypt::DecodePWDEx(encoded, DefaultPWDSecurityString)) << "only its own string decodes it";
}

TEST(CryptSecurityString, GeneratedStringsAreUsableAndNew)
{
    const std::string first = TCrypt::GeneratePWDSecutityString();
    const std::string second = TCrypt::GeneratePWDSecutityString();
    EXPECT_NE(first, second);
    for (const auto& key : {first, second}) {
        ASSERT_EQ(16u, key.size());
        EXPECT_EQ(std::string::npos, key.find_first_not_of(Alphabet));
        // A set keeps one of each character, so a size of 16 proves there are no repeats.
        EXPECT_EQ(16u, std::set<char>(key.begin(), key.end()).size());
    }
    EXPECT_EQ(16u, std::string(DefaultPWDSecurityString).size());
    EXPECT_EQ(16u, std::set<char>(DefaultPWDSecurityString, DefaultPWDSecurityString + 16).size());
    // An unusable string would encode to the empty text, so any output shows that the default is
    // accepted.
    EXPECT_NE("", TCrypt::EncodePWDEx("x", DefaultPWDSecurityString, 0, 5));
}

TEST(CryptSecurityString, BothProgramsReadItFromTheSettingsKey)
{
    TTempRegistry store;
    InitParameters("Tickets", "Tickets Service - Biostar2", "V.1.1.1", "");
    // The store holds no security string yet, so the default answers. The later check shows that
    // this first call doesn't fix the value for good.
    EXPECT_EQ(DefaultPWDSecurityString, PWDSecurityString());
    const std::string own = TCrypt::GeneratePWDSecutityString();
    TAPIRegistry::SetString(ConfigKey, RegPwdSecurityString, own);
    EXPECT_EQ(own, PWDSecurityString());
}

TEST(CryptMakeRNDString, DrawsEachPositionOnce)
{
    // The order is random, so sorting is what makes the result comparable; every position drawn
    // once gives back all six letters.
    std::string drawn = TCrypt::MakeRNDString("abcdef", 6);
    std::sort(drawn.begin(), drawn.end());
    EXPECT_EQ("abcdef", drawn);
    EXPECT_EQ(3u, TCrypt::MakeRNDString("abcdef", 3).size());
    EXPECT_EQ("aa", TCrypt::MakeRNDString("aa", 2)) << "positions, not characters, are drawn once";
    EXPECT_EQ("", TCrypt::MakeRNDString("abc", 0));
    EXPECT_EQ("", TCrypt::MakeRNDString("abc", -1));
    // A count beyond the source length is cut to that length.
    EXPECT_EQ(3u, TCrypt::MakeRNDString("abc", 10).size());
}

TEST(CryptTransforms, EnDeCryptIsItsOwnInverse)
{
    // Inverts the 16 bits of the code: 0x0041 becomes 0xFFBE.
    EXPECT_EQ("\xef\xbe\xbe", TCrypt::EnDeCrypt("A")); // U+FFBE
    // U+2010 complements to a lone surrogate, which must still come back.
    for (const std::string& text : {PrintableAscii(), Latin1(), std::string("\xe2\x80\x90 \xf0\x9f\x98\x80")})
        EXPECT_EQ(text, TCrypt::EnDeCrypt(TCrypt::EnDeCrypt(text)));
}

TEST(CryptTransforms, DesordreReordersByTriples)
{
    struct Case
    {
        std::string Plain;
        std::string Reordered;
    };
    // Each full triple is reversed and put in front of what came before, and a remainder of one or
    // two characters goes to the front unreversed. "12345678" becomes "321", then "654321", then
    // "78654321". Counting is by character, so the two-byte letter stays whole.
    const Case cases[] = {
        {"", ""},
        {"a", "a"},
        {"ab", "ab"},
        {"abc", "cba"},
        {"12345678", "78654321"},
        {"abcdef\xc3\xa9", "\xc3\xa9"
                           "fedcba"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.Reordered, TCrypt::EncryptDesordre(c.Plain)) << c.Plain;
        EXPECT_EQ(c.Plain, TCrypt::DecryptReordre(c.Reordered)) << c.Plain;
    }
}

TEST(CryptTransforms, DateCodeHoldsForToday)
{
    TFakeClock clock(TDateTime::Encode(2026, 3, 5, 14, 30, 0, 0));
    const std::string encrypted = TCrypt::EncryptAmbDataActual("A");
    // The text before reordering is a three-digit code per character, "$", then day, month, year
    // and hour: "A" is 065, and 14:30 on 5 March 2026 is 0503202614.
    EXPECT_EQ(TCrypt::EncryptDesordre("065$0503202614"), encrypted);

    EXPECT_TRUE(TCrypt::EsCorrecteValorAmdDataActual("A", encrypted));
    EXPECT_FALSE(TCrypt::EsCorrecteValorAmdDataActual("B", encrypted));
    EXPECT_FALSE(TCrypt::EsCorrecteValorAmdDataActual("A", TCrypt::EncryptDesordre("065$0503199914")));
    // Another hour of the same day still holds; the next day does not.
    EXPECT_TRUE(TCrypt::EsCorrecteValorAmdDataActual("A", TCrypt::EncryptDesordre("065$0503202699")));
    // Moves 14:30 to 00:30 on 6 March, so the day changes although less than 24 hours pass.
    clock.Advance(std::chrono::hours(10));
    EXPECT_FALSE(TCrypt::EsCorrecteValorAmdDataActual("A", encrypted));
    EXPECT_TRUE(TCrypt::EsCorrecteValorAmdDataActual("\xc3\xa9z", TCrypt::EncryptDesordre("233122$0603202600")));
    // The platform's conversion error, as for any other text that is no number.
    try {
        // The date here isn't the clock's day either, yet the result is an exception and not
        // false: a bad group isn't masked by a date mismatch.
        TCrypt::EsCorrecteValorAmdDataActual("A", TCrypt::EncryptDesordre("0x5$0503202414"));
        ADD_FAILURE() << "accepted a group that is no number";
    } catch (const EConvertError& e) {
        EXPECT_STREQ("'0x5' is not a valid integer value", e.what());
    }
}

} // namespace
