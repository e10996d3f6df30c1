/*
 * Runs the built reg program as a child process and checks its exit code, stdout and stderr word
 * for word. Each test works on a registry store of its own, fills it through reg or through
 * TRegistry in this process, and reads it back through the other, so both must agree on the stored
 * form. Failure tests also check that the stored data is unchanged, and the last two tests spoil
 * the store file itself before running reg.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/registry/Registry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempRegistry.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Has no root in front, so tests can put HKLM, HKEY_LOCAL_MACHINE or nothing before it. The output
// shows the full HKEY_LOCAL_MACHINE form whichever was given.
constexpr const char* Conf = "SYSTEM\\CurrentControlSet\\Services\\Tovrin_CONF";
// Ends in a line break because it is compared with the whole of stderr. The table of bad requests
// compares only the first line and so repeats the text without it.
constexpr const char* NotFound = "ERROR: The system was unable to find the specified registry key or value.\n";

const std::string RegProgram = std::string(TOVRIN_BIN_DIR) + "/reg";

/// Runs the built reg with `input` on its stdin.
TProgramRun Reg(const std::vector<std::string>& args, const std::string& input = "")
{
    TProgramOptions options;
    options.Input = input;
    return RunProgram(RegProgram, args, options);
}

/// Runs `program` (reg as the unprivileged user reaches it) with root rights dropped, like a plain user.
TProgramRun RegUnprivileged(const TUnprivilegedProgram& program, const std::vector<std::string>& args)
{
    TProgramOptions options;
    options.Unprivileged = true;
    return RunProgram(program.Path(), args, options);
}

// GoogleTest builds a new fixture object for each test, so no test sees values left by another.
class RegTest : public ::testing::Test
{
protected:
    // The ASSERT macros return from this helper only, not from the test that called it. After a
    // failed Add the test is marked failed but its later checks still run.
    void Add(const std::string& key, const std::string& name, const std::string& type, const std::string& data)
    {
        // With /f an existing value is replaced without a question, so the helper never depends on
        // stdin.
        const TProgramRun run = Reg({"add", key, "/v", name, "/t", type, "/d", data, "/f"});
        ASSERT_EQ(0, run.ExitCode) << run.Err;
        ASSERT_EQ("The operation completed successfully.\n", run.Out);
    }

    TTempRegistry FStore;
};

TEST_F(RegTest, AddThenQueryShowsWindowsLayout)
{
    // The first four adds spell the root as HKLM, HKEY_LOCAL_MACHINE, hklm and not at all, and all
    // four must land in the same key.
    Add(std::string("HKLM\\") + Conf, "bs2-api-url", "REG_SZ", "http://10.0.0.5:80/api/");
    Add(std::string("HKEY_LOCAL_MACHINE\\") + Conf, "Left", "REG_DWORD", "0x1A");
    // 4294967295 is 2^32 - 1, the largest REG_DWORD. It prints as 0xffffffff, and ReadInteger
    // below returns the same 32 bits as a signed number, -1.
    Add(std::string("hklm\\") + Conf, "Full", "reg_dword", "4294967295");
    Add(Conf, "P_TicketPrinters.Height", "REG_BINARY", "00ff10");
    // The subkey's own value must not show in the parent's listing: only the key path appears,
    // after a blank line.
    Add(std::string(Conf) + "\\Sub", "empty", "REG_SZ", "");

    const TProgramRun run = Reg({"query", std::string("HKLM\\") + Conf});
    EXPECT_EQ(0, run.ExitCode) << run.Err;
    // Values come in the order they were added, not by name. The number 0x1A prints in lower case
    // as 0x1a, while the binary 00ff10 prints in upper case as 00FF10.
    EXPECT_EQ("\n"
              "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tovrin_CONF\n"
              "    bs2-api-url    REG_SZ    http://10.0.0.5:80/api/\n"
              "    Left    REG_DWORD    0x1a\n"
              "    Full    REG_DWORD    0xffffffff\n"
              "    P_TicketPrinters.Height    REG_BINARY    00FF10\n"
              "\n"
              "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tovrin_CONF\\Sub\n",
              run.Out);

    TRegistry r(KEY_READ);
    ASSERT_TRUE(r.OpenKey(Conf, false));
    // Stored as "Left" and read as "left", since value names match without regard to case. 0x1A is
    // 16 + 10 = 26.
    EXPECT_EQ(26, r.ReadInteger("left"));
    EXPECT_EQ(-1, r.ReadInteger("Full"));
    EXPECT_THAT(r.ReadBinaryData("P_TicketPrinters.Height"), ElementsAre(0x00, 0xff, 0x10));
}

TEST_F(RegTest, QueryOneValueWrittenByTheProgram)
{
    {
        // The inner block destroys this registry object before reg starts, so the child reads what
        // a finished writer left behind.
        TRegistry r;
        ASSERT_TRUE(r.OpenKey(Conf, true));
        r.WriteFloat("P_WebSocketEvents.Height", 1.0);
        r.WriteBool("flag", true);
    }
    const TProgramRun floatRun = Reg({"query", Conf, "/v", "p_websocketevents.height"});
    EXPECT_EQ(0, floatRun.ExitCode);
    // The double 1.0 is 3FF0000000000000 in hex, and its eight bytes are stored lowest first,
    // which gives 000000000000F03F. The name is printed as it was written, not as the query
    // spelled it.
    EXPECT_EQ("\nHKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tovrin_CONF\n"
              "    P_WebSocketEvents.Height    REG_BINARY    000000000000F03F\n\n",
              floatRun.Out);
    EXPECT_THAT(Reg({"query", Conf, "/V", "flag"}).Out, HasSubstr("    flag    REG_DWORD    0x1\n"));
}

TEST_F(RegTest, OverwriteAndDeleteAskUnlessForced)
{
    Add(Conf, "bs2-userid", "REG_SZ", "admin");

    // Without /f an existing value brings up a question. The question goes to stdout and the
    // cancellation to stderr, so each stream is checked separately.
    TProgramRun run = Reg({"add", Conf, "/v", "bs2-userid", "/d", "other"}, "n\n");
    EXPECT_EQ(1, run.ExitCode);
    EXPECT_EQ("The operation was cancelled.\n", run.Err);
    EXPECT_THAT(run.Out, HasSubstr("Value bs2-userid exists, overwrite(Yes/No)?"));

    run = Reg({"add", Conf, "/v", "bs2-userid", "/d", "other"}, "yes\n");
    EXPECT_EQ(0, run.ExitCode) << run.Err;
    // The add gave no /t, so this also pins REG_SZ as the default type.
    EXPECT_THAT(Reg({"query", Conf, "/v", "bs2-userid"}).Out, HasSubstr("REG_SZ    other\n"));

    // Empty input counts as a refusal. The value must survive it, because the forced delete that
    // follows has to find something to remove.
    run = Reg({"delete", Conf, "/v", "bs2-userid"}, "");
    EXPECT_EQ(1, run.ExitCode);
    EXPECT_EQ("The operation was cancelled.\n", run.Err);
    run = Reg({"delete", Conf, "/v", "BS2-USERID", "/f"});
    EXPECT_EQ(0, run.ExitCode) << run.Err;
    EXPECT_EQ(NotFound, Reg({"query", Conf, "/v", "bs2-userid"}).Err);
}

TEST_F(RegTest, BadRequestsFailWithMessage)
{
    // The rejected adds below aim at this value, and the end of the test checks that it is still
    // 7.
    Add(Conf, "kept", "REG_DWORD", "7");
    const std::string syntax = "ERROR: Invalid syntax.";
    struct Case
    {
        std::vector<std::string> Args;
        std::string Err; // the first line of stderr
    };
    // The number cases sit at the edges: 4294967296 is one more than a REG_DWORD can hold, and -1
    // is refused although 0xffffffff is a legal value. "abc" has an odd number of hex digits, and
    // "0g" has the right length but a digit that is not hex.
    const Case cases[] = {
        {{}, syntax},
        {{"list", Conf}, syntax},
        {{"add", Conf, "/t", "REG_SZ", "/d", "x"}, syntax},
        {{"add", Conf, "/v"}, syntax},
        {{"add", Conf, "/v", "a", "/v", "b"}, syntax},
        {{"query", Conf, "/f"}, syntax},
        {{"delete", Conf}, syntax},
        {{"query", "HKCU\\Software"}, "ERROR: Invalid key name."},
        {{"query", "SYSTEM\\Missing"}, "ERROR: The system was unable to find the specified registry key or value."},
        {{"query", Conf, "/v", "gone"}, "ERROR: The system was unable to find the specified registry key or value."},
        {{"delete", Conf, "/v", "gone", "/f"},
         "ERROR: The system was unable to find the specified registry key or value."},
        {{"add", Conf, "/v", "kept", "/t", "REG_DWORD", "/d", "12x", "/f"}, "ERROR: Invalid REG_DWORD data '12x'."},
        {{"add", Conf, "/v", "kept", "/t", "REG_DWORD", "/d", "-1", "/f"}, "ERROR: Invalid REG_DWORD data '-1'."},
        {{"add", Conf, "/v", "kept", "/t", "REG_DWORD", "/d", "4294967296", "/f"},
         "ERROR: Invalid REG_DWORD data '4294967296'."},
        {{"add", Conf, "/v", "kept", "/t", "REG_BINARY", "/d", "abc", "/f"}, "ERROR: Invalid REG_BINARY data 'abc'."},
        {{"add", Conf, "/v", "kept", "/t", "REG_BINARY", "/d", "0g", "/f"}, "ERROR: Invalid REG_BINARY data '0g'."},
        {{"add", Conf, "/v", "kept", "/t", "REG_MULTI_SZ", "/d", "x", "/f"}, "ERROR: Unsupported type 'REG_MULTI_SZ'."},
    };
    for (const auto& c : cases) {
        const TProgramRun run = Reg(c.Args);
        std::string args;
        for (const auto& arg : c.Args)
            args += arg + " ";
        EXPECT_EQ(1, run.ExitCode) << args;
        // If stderr holds no line break, find returns npos and substr yields the whole text, so a
        // one-line message without an ending still compares.
        EXPECT_EQ(c.Err, run.Err.substr(0, run.Err.find('\n'))) << args;
        EXPECT_EQ("", run.Out) << args;
    }
    // The bad adds carried /f, so no question stood between them and the value: only the check of
    // the data can have kept it.
    TRegistry r(KEY_READ);
    ASSERT_TRUE(r.OpenKey(Conf, false));
    EXPECT_EQ(7, r.ReadInteger("kept")) << "a rejected add must leave the value alone";
}

TEST_F(RegTest, StoreWithoutWriteRightsIsReadOnly)
{
    Add(Conf, "kept", "REG_SZ", "yes");
    // A reader of a WAL store needs to make its shared-memory file beside it, so the folder stays writable.
    if (geteuid() == 0) {
        // Run as root, the child changes to another user, who must own the folder and the file to
        // use them. Only root may give files away, hence the check of the user id.
        ASSERT_EQ(0, chown(FStore.Folder().c_str(), UnprivilegedUserId, UnprivilegedUserId));
        ASSERT_EQ(0, chown(FStore.Path().c_str(), UnprivilegedUserId, UnprivilegedUserId));
    }
    // Comes after Add, which needs to write. Mode 0400 lets the owner read but not write; it would
    // not hold back root, so the runs below drop root rights.
    ASSERT_EQ(0, chmod(FStore.Path().c_str(), 0400));
    const TUnprivilegedProgram reg(RegProgram);
    if (reg.Path().empty()) {
        GTEST_SKIP() << "the unprivileged user can reach neither " << RegProgram << " nor a temp folder";
    }

    // /f rules out a cancelled question as the reason for exit code 1.
    const TProgramRun add = RegUnprivileged(reg, {"add", Conf, "/v", "kept", "/d", "no", "/f"});
    EXPECT_EQ(1, add.ExitCode);
    EXPECT_EQ("ERROR: Access is denied.\n", add.Err);
    const TProgramRun query = RegUnprivileged(reg, {"query", Conf, "/v", "kept"});
    EXPECT_EQ(0, query.ExitCode) << query.Err;
    EXPECT_THAT(query.Out, HasSubstr("    kept    REG_SZ    yes\n"));
}

TEST_F(RegTest, StoreThatIsNotADatabaseIsNamed)
{
    // The temporary stream truncates the file and closes at the end of this statement, so all 2048
    // bytes are written before reg opens it.
    std::ofstream(FStore.Path()) << std::string(2048, 'z');
    const TProgramRun run = Reg({"query", Conf});
    EXPECT_EQ(1, run.ExitCode);
    EXPECT_EQ("ERROR: Cannot open the settings store '" + FStore.Path() + "': file is not a database\n", run.Err);
}

} // namespace
