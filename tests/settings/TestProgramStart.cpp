#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/APIRegistry.h"
#include "common/Parameters.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempRegistry.h"

namespace {

// The program itself, its message boxes answered on stdout.
TProgramRun RunSettings(const TTempRegistry& store)
{
    TProgramOptions options;
    options.ExtraEnvironment = {"QT_QPA_PLATFORM=offscreen", "TOVRIN_REGISTRY=" + store.Path()};
    options.Unprivileged = true;
    return RunProgram(std::string(TOVRIN_BIN_DIR) + "/Tovrin_Settings_answered", {}, options);
}

TEST(ProgramStart, WithoutTheRightToWriteTheStoreTheProgramSaysSoAndEnds)
{
    TTempRegistry store;
    InitParameters("Tickets", "Tickets Service - Biostar2", "V.1.1.1", ">> Tickets Service >>");
    TAPIRegistry::SetString(ConfigKey, "kept", "yes");
    // A reader of a WAL store makes its shared-memory file beside it, so the folder stays the reader's.
    if (geteuid() == 0) {
        ASSERT_EQ(0, chown(store.Folder().c_str(), UnprivilegedUserId, UnprivilegedUserId));
        ASSERT_EQ(0, chown(store.Path().c_str(), UnprivilegedUserId, UnprivilegedUserId));
    }
    ASSERT_EQ(0, chmod(store.Path().c_str(), 0400));

    const TProgramRun run = RunSettings(store);
    EXPECT_EQ(0, run.ExitCode) << run.Err;
    EXPECT_EQ("MESSAGE: \"Tickets Service - Biostar2\" must be executed as Administrator !\n", run.Out);
    EXPECT_EQ("yes", TAPIRegistry::GetString(ConfigKey, "kept"));
}

} // namespace
