#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>

#include "common/APIRegistry.h"
#include "common/Crypt.h"
#include "common/Parameters.h"
#include "platform/registry/Registry.h"
#include "settings/Main.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/StoreCheck.h"
#include "tests/support/gui/ApplicationPage.h"

namespace {

std::string ConfPath()
{
    return std::string("HKLM") + ServicesKeyPath + ConfigKey;
}

TProgramRun Reg(const std::vector<std::string>& args)
{
    return RunProgram(std::string(TOVRIN_BIN_DIR) + "/reg", args);
}

/// Runs reg without fork(): forking would make this process let go of the connections it keeps (they must not
/// cross a fork), and the point is a program writing while the window holds them, as a shell's `reg` does.
int SpawnReg(const std::vector<std::string>& args)
{
    std::vector<std::string> words = {std::string(TOVRIN_BIN_DIR) + "/reg"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (failed != 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// A value as another program reads it, so that nothing this process keeps of the store can answer in its place.
std::string ReadFromOutside(const std::string& name)
{
    const TProgramRun run = Reg({"query", ConfPath(), "/v", name});
    const auto type = run.Out.find("REG_SZ    ");
    if (run.ExitCode != 0 || type == std::string::npos)
        return "(missing)";
    const std::string rest = run.Out.substr(type + 10);
    return rest.substr(0, rest.find('\n'));
}

// The window open while other programs write: each Save after an outside write keeps both the saved rows and
// the other program's values, as every other program sees them.
TEST(SettingsSharedStore, SavesBetweenOutsideWritesKeepBoth)
{
    TApplicationPage page;
    page.Store(RegPrinters, "P1#%$#");
    // A connection saved in an earlier session: the window signs in with it as it opens, storing it again.
    page.Store(RegBs2UserId, TSimulatorServer::AdminLogin);
    page.Store(RegBs2Password, TCrypt::EncodePWDEx(TSimulatorServer::AdminPassword, PWDSecurityString(), 0, 5));
    ASSERT_TRUE(page.Open());
    TFMain& window = page.Window();
    window.Btn_DeviceToPrinter_Add->click();
    window.findChild<QLineEdit*>("tnakey_edit_1")->setText("1");
    window.findChild<QLineEdit*>("nprinter_edit_1")->setText("1");
    for (const std::string device : {"12", "13"}) {
        SCOPED_TRACE(device);
        const std::string outside = "AddedFromOutside" + device;
        ASSERT_EQ(SpawnReg({"add", ConfPath(), "/v", outside, "/d", "kept", "/f"}), 0);
        window.findChild<QLineEdit*>("device_edit_1")->setText(QString::fromStdString(device));
        window.Btn_DeviceToPrinter_Save->click();
        EXPECT_TRUE(page.Messages().Messages.empty()) << page.Messages().Messages.front().toStdString();
        EXPECT_TRUE(DeletedStoreFilesHeldBy(getpid(), TRegistry::StorePath()).empty());

        EXPECT_EQ(ReadFromOutside(RegDevices), device + "#%$#");
        EXPECT_EQ(ReadFromOutside(RegDevicesTnaKey), "1#%$#");
        EXPECT_EQ(ReadFromOutside(outside), "kept");
    }
    page.Destroy();
    EXPECT_EQ(ReadFromOutside("AddedFromOutside12"), "kept");
    EXPECT_EQ(StoreIntegrity(TRegistry::StorePath()), "ok");
}

} // namespace
