#include "common/APIRegistry.h"

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/Parameters.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/ErrorOf.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class APIRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override { InitParameters("Tickets", "Tickets Service - Biostar2", "V.1.1.1", ""); }

    // Constructed before SetUp runs, so InitParameters already finds the temporary store in place.
    TTempRegistry FStore;
};

TEST_F(APIRegistryTest, NewSettingsKeyIsCreatedEmpty)
{
    EXPECT_EQ("", TAPIRegistry::GetString(ConfigKey, RegBs2ApiUrl));
    EXPECT_FALSE(TAPIRegistry::GetBool(ConfigKey, "flag"));
    const std::string name = std::string(ComponentWebSocketEventsRefresh) + SuffixTimerPeriodicallyStartTime;
    EXPECT_EQ("\"websocket-events-refresh-timer-periodically-start-time\" integer don't exists.",
              ErrorOf([&] { TAPIRegistry::GetInteger(ConfigKey, name); }));

    // The getters above created the key: OpenKey with false does not create one, so it would fail
    // had the reads left nothing behind. The empty name list shows that a failed read stores no
    // default.
    TRegistry plain(KEY_READ);
    EXPECT_TRUE(plain.OpenKey("SYSTEM\\CurrentControlSet\\Services\\Tovrin_CONF", false));
    EXPECT_THAT(plain.GetValueNames(), ElementsAre());
}

TEST_F(APIRegistryTest, ClassOperationsWriteTheRegistryTypes)
{
    TAPIRegistry::SetString(ConfigKey, RegBs2ApiProtocol, "https");
    TAPIRegistry::SetInteger(ConfigKey, RegLeft, -12);
    TAPIRegistry::SetBool(ConfigKey, "on", true);
    TAPIRegistry::SetBool(ConfigKey, "off", false);
    TAPIRegistry::SetString(ServiceShortName, RegDescription, "Tovrin - PRE-INSTAL");

    EXPECT_EQ("https", TAPIRegistry::GetString(ConfigKey, RegBs2ApiProtocol));
    EXPECT_EQ(-12, TAPIRegistry::GetInteger(ConfigKey, RegLeft));
    EXPECT_TRUE(TAPIRegistry::GetBool(ConfigKey, "on"));
    EXPECT_FALSE(TAPIRegistry::GetBool(ConfigKey, "off"));

    TRegistry plain(KEY_READ);
    ASSERT_TRUE(plain.OpenKey("SYSTEM\\CurrentControlSet\\Services\\Tovrin_CONF", false));
    EXPECT_EQ(TRegDataType::rdString, plain.GetDataType("bs2-api-protocol"));
    EXPECT_EQ(TRegDataType::rdInteger, plain.GetDataType("Left"));
    // Booleans are kept as the integers 1 and 0.
    EXPECT_EQ(1, plain.ReadInteger("on"));
    EXPECT_EQ(0, plain.ReadInteger("off"));
    ASSERT_TRUE(plain.OpenKey("SYSTEM\\CurrentControlSet\\Services\\Tovrin_Service", false));
    EXPECT_EQ("Tovrin - PRE-INSTAL", plain.ReadString("Description"));

    TAPIRegistry::DelValue(ConfigKey, RegLeft);
    // The second delete meets a value that is already gone and must pass without raising.
    TAPIRegistry::DelValue(ConfigKey, RegLeft);
    EXPECT_EQ("\"Left\" integer don't exists.", ErrorOf([] { TAPIRegistry::GetInteger(ConfigKey, RegLeft); }));
    // Any failed read, not only a missing value.
    EXPECT_EQ("\"bs2-api-protocol\" integer don't exists.",
              ErrorOf([] { TAPIRegistry::GetInteger(ConfigKey, RegBs2ApiProtocol); }));
    // Unlike GetInteger, GetBool answers false for a value of the wrong type.
    EXPECT_FALSE(TAPIRegistry::GetBool(ConfigKey, RegBs2ApiProtocol));
}

TEST_F(APIRegistryTest, KeyThatCannotBeOpenedIsNamed)
{
    EXPECT_EQ("Error opening \\SYSTEM\\CurrentControlSet\\Services\\Missing",
              ErrorOf([] { TAPIRegistry registry("Missing", false); }));

    // Without administrator rights the store cannot be written, so the settings key does not open.
    TAPIRegistry::SetString(ConfigKey, RegBs2UserId, "admin");
    ASSERT_EQ(0, chmod(FStore.Path().c_str(), 0400));
    const std::string result = RunUnprivileged([] { return ErrorOf([] { TAPIRegistry registry(ConfigKey, true); }); });
    EXPECT_EQ("Error opening \\SYSTEM\\CurrentControlSet\\Services\\Tovrin_CONF: attempt to write a readonly database",
              result);
}

// The separator follows each entry, the last one included. That keeps an empty list, stored as an
// empty text, apart from a list with one empty entry, stored as a lone separator.
TEST(SettingsList, StoredFormRoundTrips)
{
    struct Case
    {
        const char* Name;
        std::vector<std::string> Entries;
        std::string Stored;
    };
    const Case cases[] = {
        {"three entries", {"\\\\host\\ticket", "COM1", "LPT2"}, "\\\\host\\ticket#%$#COM1#%$#LPT2#%$#"},
        {"empty list", {}, ""},
        {"one empty entry", {""}, "#%$#"},
        {"empty entries keep their place", {"", "2", ""}, "#%$#2#%$##%$#"},
        {"line breaks stay in the entry", {"[C]Line 1\r\nLine 2\r\n", "x"}, "[C]Line 1\r\nLine 2\r\n#%$#x#%$#"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.Stored, JoinList(c.Entries)) << c.Name;
        EXPECT_THAT(SplitList(c.Stored), ElementsAreArray(c.Entries)) << c.Name;
    }
}

TEST(SettingsList, ReaderTakesOnlyTerminatedEntries)
{
    struct Case
    {
        const char* Name;
        std::string Stored;
        std::vector<std::string> Entries;
    };
    // Separators are matched from left to right: in "a#%$#%$#" the first one uses up the four
    // characters after the a, and the remaining "%$#" lacks its leading # and is dropped as an
    // unterminated tail. JoinList does not escape, so "a#%$#b" gains one terminator and reads back
    // as two entries.
    const Case cases[] = {
        {"text after the last separator is ignored", "first#%$#tail", {"first"}},
        {"no separator at all", "lonely", {}},
        {"an entry holding the separator splits", JoinList({"a#%$#b"}), {"a", "b"}},
        {"separator parts do not overlap", "a#%$#%$#", {"a"}},
        {"a partial separator stays in the entry", "a#%$b#%$#", {"a#%$b"}},
    };
    for (const auto& c : cases)
        EXPECT_THAT(SplitList(c.Stored), ElementsAreArray(c.Entries)) << c.Name;
}

} // namespace
