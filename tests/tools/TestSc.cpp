#include <cerrno>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/servicecontrol/ServiceControl.h"
#include "tests/platform/ServiceTestEnvironment.h"

extern char** environ;

namespace {

struct TRun
{
    int ExitCode = -1;
    std::string Output;
};

/// Runs the built sc with `args` and waits for it; its output is read whole.
TRun RunSc(const std::vector<std::string>& args)
{
    const std::string program = std::string(TOVRIN_BIN_DIR) + "/sc";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    TRun run;
    if (spawned != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot run " + program);
    }
    char buffer[4096];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof(buffer))) != 0;) {
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            break;
        }
        run.Output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string FailureText(const std::string& call, std::uint32_t code)
{
    return "[SC] " + call + " FAILED " + std::to_string(code) + ":\n\n" + WindowsErrorText(code) + "\n\n";
}

class ScTest : public ::testing::Test
{
protected:
    TServiceTestEnvironment FEnvironment;
};

TEST_F(ScTest, CreateTakesBothOptionFormsAndRegistersTheService)
{
    const TRun spaced = RunSc({"create", "Spaced", "binPath=", "\"/opt/my app/Tovrin\"", "start=", "auto",
                               "DisplayName=", "Tessaline-BS2 - Tickets Service - Biostar2"});
    EXPECT_EQ(spaced.Output, "[SC] CreateService SUCCESS\n");
    EXPECT_EQ(spaced.ExitCode, 0);
    // The form the settings program's parameter text takes once split.
    const TRun joined = RunSc({"CREATE", "Joined", "binPath=/opt/Tovrin", "start=auto", "DisplayName=Joined one"});
    EXPECT_EQ(joined.ExitCode, 0) << joined.Output;

    TServiceControlManager manager;
    const TServiceConfig config = manager.QueryServiceConfig("Spaced");
    EXPECT_EQ(config.BinaryPathName, "\"/opt/my app/Tovrin\"");
    EXPECT_EQ(config.StartType, SERVICE_AUTO_START);
    EXPECT_EQ(config.DisplayName, "Tessaline-BS2 - Tickets Service - Biostar2");
    EXPECT_EQ(config.ServiceType, SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(manager.QueryServiceConfig("Joined").BinaryPathName, "/opt/Tovrin");
    EXPECT_EQ(manager.QueryServiceConfig("Joined").DisplayName, "Joined one");
}

TEST_F(ScTest, QueryOfStoppedServicePrintsTheStatusBlock)
{
    ASSERT_EQ(RunSc({"create", "Quiet", "binPath=", "/bin/true"}).ExitCode, 0);
    const TRun run = RunSc({"query", "quiet"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output, "\n"
                          "SERVICE_NAME: Quiet \n"
                          "        TYPE               : 10  WIN32_OWN_PROCESS  \n"
                          "        STATE              : 1  STOPPED \n"
                          "                                (NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)\n"
                          "        WIN32_EXIT_CODE    : 1077  (0x435)\n"
                          "        SERVICE_EXIT_CODE  : 0  (0x0)\n"
                          "        CHECKPOINT         : 0x0\n"
                          "        WAIT_HINT          : 0x0\n");
}

TEST_F(ScTest, FailuresPrintTheWindowsErrorAndExitWithItsCode)
{
    ASSERT_EQ(RunSc({"create", "Present", "binPath=", "/bin/true", "start=", "demand"}).ExitCode, 0);
    struct TCase
    {
        std::vector<std::string> Args;
        std::string Call;
        std::uint32_t Code;
    };
    const std::vector<TCase> cases = {
        {{"query", "Absent"}, "EnumQueryServicesStatus:OpenService", ERROR_SERVICE_DOES_NOT_EXIST},
        {{"start", "Absent"}, "OpenService", ERROR_SERVICE_DOES_NOT_EXIST},
        {{"stop", "Absent"}, "OpenService", ERROR_SERVICE_DOES_NOT_EXIST},
        {{"delete", "Absent"}, "OpenService", ERROR_SERVICE_DOES_NOT_EXIST},
        {{"stop", "Present"}, "ControlService", ERROR_SERVICE_NOT_ACTIVE},
        {{"create", "present", "binPath=", "/bin/true"}, "CreateService", ERROR_SERVICE_EXISTS},
        {{"create", "NoPath", "start=", "auto"}, "CreateService", ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        const TRun run = RunSc(c.Args);
        EXPECT_EQ(run.Output, FailureText(c.Call, c.Code)) << c.Args[0] << " " << c.Args[1];
        // Linux keeps the low byte of an exit status.
        EXPECT_EQ(run.ExitCode, static_cast<int>(c.Code & 0xFF)) << c.Args[0] << " " << c.Args[1];
    }
}

TEST_F(ScTest, DeleteRemovesTheService)
{
    ASSERT_EQ(RunSc({"create", "Doomed", "binPath=", "/bin/true"}).ExitCode, 0);
    const TRun run = RunSc({"delete", "Doomed"});
    EXPECT_EQ(run.Output, "[SC] DeleteService SUCCESS\n");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(RunSc({"query", "Doomed"}).ExitCode, static_cast<int>(ERROR_SERVICE_DOES_NOT_EXIST & 0xFF));
}

TEST_F(ScTest, MalformedCommandLinesPrintUsage)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"query"},
        {"frobnicate", "X"},
        {"create", "X", "binPath="},
        {"create", "X", "colour=", "red"},
        {"create", "X", "start=", "sometimes"},
        {"query", "X", "extra"},
    };
    for (const auto& args : cases) {
        const TRun run = RunSc(args);
        EXPECT_EQ(run.ExitCode, static_cast<int>(ERROR_INVALID_PARAMETER)) << ::testing::PrintToString(args);
        EXPECT_THAT(run.Output, ::testing::HasSubstr("USAGE:")) << ::testing::PrintToString(args);
    }
    EXPECT_TRUE(TServiceControlManager().EnumServicesStatus().empty());
}

} // namespace
