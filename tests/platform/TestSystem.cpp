/*
 * Checks the system layer against the real machine: the reported version, the path of the running
 * program, and child processes with their exit codes, arguments and start failures. The process
 * tests use small shell scripts and a fresh temporary folder where they need files.
 */
#include <filesystem>
#include <fstream>
#include <ostream>

#include <gtest/gtest.h>

#include "platform/servicecontrol/ServiceControl.h"
#include "platform/system/System.h"
#include "tests/support/TempRegistry.h"

namespace {

namespace fs = std::filesystem;

TEST(SystemVersion, CountsAsTheNtFamilyWithTheKernelRelease)
{
    const TOSVersionInfo info = GetVersionEx();
    EXPECT_EQ(info.PlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_GE(info.MajorVersion, 2u); // every kernel this builds on is 3.x or later
}

TEST(SystemProgramFile, IsTheRunningTestProgram)
{
    const fs::path program = ProgramFile();
    EXPECT_TRUE(program.is_absolute());
    // Compares the files themselves and not the path texts, so a symbolic link in either path does
    // no harm.
    EXPECT_TRUE(fs::equivalent(program, "/proc/self/exe"));
}

TEST(SystemProcess, ReportsStillActiveUntilTheProgramEnds)
{
    TTempRegistry folder; // a fresh temp folder
    const fs::path gate = fs::path(folder.Folder()) / "go";
    // With sh -c, the first argument after the script becomes $0, here the gate file. The script
    // loops until that file exists, so the process is sure to be alive at the first check.
    TProcess process({"/bin/sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done; exit 7", gate.string()});

    EXPECT_EQ(process.ExitCode(), STILL_ACTIVE);
    std::ofstream(gate).put('x');
    EXPECT_EQ(process.Wait(), 7u);
    // The code must stay available after Wait has already collected it.
    EXPECT_EQ(process.ExitCode(), 7u);
}

TEST(SystemProcess, ExitCodeWaitsUpToItsTimeout)
{
    TProcess process({"/bin/sh", "-c", "exit 3"});
    EXPECT_EQ(process.ExitCode(std::chrono::milliseconds(10000)), 3u);
}

TEST(SystemProcess, ArgumentsReachTheProgramUntouchedByAShell)
{
    TTempRegistry folder;
    const fs::path out = fs::path(folder.Folder()) / "out";
    // A shell would split, expand or run parts of this text, so it arrives unchanged only if it is
    // passed as a single argument.
    const std::string tricky = "a b; $(touch x) \"q\" *";
    TProcess process({"/bin/sh", "-c", "printf '%s' \"$1\" > \"$0\"", out.string(), tricky});
    ASSERT_EQ(process.Wait(), 0u);
    std::ifstream in(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), tricky);
}

struct TStartCase
{
    const char* Name;
    std::string Content; // empty: no file
    fs::perms Permissions;
    std::uint32_t Code;
};

void PrintTo(const TStartCase& testCase, std::ostream* out)
{
    *out << testCase.Name;
}

class SystemProcessStart : public ::testing::TestWithParam<TStartCase>
{
};

TEST_P(SystemProcessStart, AProgramThatCannotRunRaisesItsWindowsCode)
{
    TTempRegistry folder;
    const fs::path program = fs::path(folder.Folder()) / "program";
    if (!GetParam().Content.empty()) {
        // The temporary stream closes at the end of the statement; Linux refuses to execute a file
        // that is still open for writing.
        std::ofstream(program) << GetParam().Content;
        fs::permissions(program, GetParam().Permissions);
    }
    try {
        TProcess process({program.string()});
        // Reached only if the constructor did not raise an error.
        FAIL() << "started";
    } catch (const EServiceError& e) {
        EXPECT_EQ(e.Code(), GetParam().Code);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemProcessStart,
    ::testing::Values(TStartCase{"Missing", "", fs::perms::none, ERROR_FILE_NOT_FOUND},
                      // No execute bit at all: refused to root as well.
                      TStartCase{"NotExecutable", "#!/bin/sh\n", fs::perms::owner_read, ERROR_ACCESS_DENIED},
                      TStartCase{"NotAProgram", "plain text\n", fs::perms::owner_all, ERROR_BAD_EXE_FORMAT}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

} // namespace
