#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/APIRegistry.h"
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
    ASSERT_TRUE(page.Open());
    TFMain& window = page.Window();
    window.Btn_DeviceToPrinter_Add->click();
    window.findChild<QLineEdit*>("tnakey_edit_1")->setText("1");
    window.findChild<QLineEdit*>("nprinter_edit_1")->setText("1");
    for (const std::string device : {"12", "13"}) {
        SCOPED_TRACE(device);
        const std::string outside = "AddedFromOutside" + device;
        const TProgramRun add = Reg({"add", ConfPath(), "/v", outside, "/d", "kept", "/f"});
        ASSERT_EQ(add.ExitCode, 0) << add.Err;
        window.findChild<QLineEdit*>("device_edit_1")->setText(QString::fromStdString(device));
        window.Btn_DeviceToPrinter_Save->click();
        EXPECT_TRUE(page.Messages().Messages.empty()) << page.Messages().Messages.front().toStdString();

        EXPECT_EQ(ReadFromOutside(RegDevices), device + "#%$#");
        EXPECT_EQ(ReadFromOutside(RegDevicesTnaKey), "1#%$#");
        EXPECT_EQ(ReadFromOutside(outside), "kept");
        EXPECT_TRUE(DeletedStoreFilesHeldBy(getpid(), TRegistry::StorePath()).empty());
    }
    page.Destroy();
    EXPECT_EQ(ReadFromOutside("AddedFromOutside12"), "kept");
    EXPECT_EQ(StoreIntegrity(TRegistry::StorePath()), "ok");
}

} // namespace
