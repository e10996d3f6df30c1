/*
 * Runs the built sc program as a child process and compares its printed text and exit code with
 * the form the tests expect of the Windows tool. Services are created through sc and then examined
 * through sc again or through TServiceControlManager in this process, which must see the same
 * registrations. One test starts a real service process and follows it from start to stop. The
 * others need only registered entries, and each test begins with an environment of its own.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/registry/Registry.h"
#include "platform/servicecontrol/ServiceControl.h"
#include "tests/platform/ServiceTestEnvironment.h"

using ::testing::HasSubstr;

namespace {

using TRun = TProgramRun;

// Callers look at Out even for failures, because sc reports its errors on stdout.
TRun RunSc(const std::vector<std::string>& args)
{
    return RunProgram(std::string(TOVRIN_BIN_DIR) + "/sc", args);
}

// Builds the whole expected output of a failed call. Call "OpenSCManager" with code 5 gives "[SC]
// OpenSCManager FAILED 5:", a blank line, the system's text for 5 and another blank line.
std::string FailureText(const std::string& call, std::uint32_t code)
{
    return "[SC] " + call + " FAILED " + std::to_string(code) + ":\n\n" + WindowsErrorText(code) + "\n\n";
}

class ScTest : public ::testing::Test
{
protected:
    // Lives as long as one test and also lists the running service processes, which the start and
    // stop test uses to check PIDs.
    TServiceTestEnvironment FEnvironment;
};

TEST_F(ScTest, CreateTakesBothOptionFormsAndRegistersTheService)
{
    // Here each option and its value are separate arguments. The inner quotes belong to the path
    // and must be stored with it, since the path contains a space.
    const TRun spaced = RunSc({"create", "Spaced", "binPath=", "\"/opt/my app/Tovrin\"", "start=", "auto",
                               "DisplayName=", "Tessaline-BS2 - Tickets Service - Biostar2"});
    EXPECT_EQ(spaced.Out, "[SC] CreateService SUCCESS\n");
    EXPECT_EQ(spaced.ExitCode, 0);
    // The form the settings program's parameter text takes once split.
    const TRun joined = RunSc({"CREATE", "Joined", "binPath=/opt/Tovrin", "start=auto", "DisplayName=Joined one"});
    EXPECT_EQ(joined.ExitCode, 0) << joined.Out;

    TServiceControlManager manager;
    // Read through the library in this process, so the check does not rest on sc printing its own
    // data correctly.
    const TServiceConfig config = manager.QueryServiceConfig("Spaced");
    EXPECT_EQ(config.BinaryPathName, "\"/opt/my app/Tovrin\"");
    EXPECT_EQ(config.StartType, SERVICE_AUTO_START);
    EXPECT_EQ(config.DisplayName, "Tessaline-BS2 - Tickets Service - Biostar2");
    // No type was given on the command line, so this is the default that create fills in.
    EXPECT_EQ(config.ServiceType, SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(manager.QueryServiceConfig("Joined").BinaryPathName, "/opt/Tovrin");
    EXPECT_EQ(manager.QueryServiceConfig("Joined").DisplayName, "Joined one");
}

TEST_F(ScTest, QueryOfStoppedServicePrintsTheStatusBlock)
{
    ASSERT_EQ(RunSc({"create", "Quiet", "binPath=", "/bin/true"}).ExitCode, 0);
    // Asks for "quiet" although the service was created as "Quiet": the lookup ignores case, and
    // the block shows the name as registered.
    const TRun run = RunSc({"query", "quiet"});
    EXPECT_EQ(run.ExitCode, 0);
    // A service not started since its creation reports exit code 1077, shown in decimal and in
    // hex: 4 * 256 + 3 * 16 + 5 = 1077. The block has no PID line, because there is no process.
    EXPECT_EQ(run.Out, "\n"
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
    // Stays stopped throughout, which is what makes the "stop" case fail as not active. The
    // "create" case with a lower-case name must collide with it.
    ASSERT_EQ(RunSc({"create", "Present", "binPath=", "/bin/true", "start=", "demand"}).ExitCode, 0);
    struct TCase
    {
        std::vector<std::string> Args;
        // The function name sc prints in the failure line. For query it is a compound of two
        // names, while start, stop and delete name OpenService alone.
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
        EXPECT_EQ(run.Out, FailureText(c.Call, c.Code)) << c.Args[0] << " " << c.Args[1];
        // Linux keeps the low byte of an exit status.
        EXPECT_EQ(run.ExitCode, static_cast<int>(c.Code & 0xFF)) << c.Args[0] << " " << c.Args[1];
    }
}

TEST_F(ScTest, DeleteRemovesTheService)
{
    ASSERT_EQ(RunSc({"create", "Doomed", "binPath=", "/bin/true"}).ExitCode, 0);
    const TRun run = RunSc({"delete", "Doomed"});
    EXPECT_EQ(run.Out, "[SC] DeleteService SUCCESS\n");
    EXPECT_EQ(run.ExitCode, 0);
    // The code for a missing service is 1060, or 0x424, so the low byte that reaches the parent is
    // 0x24 = 36.
    EXPECT_EQ(RunSc({"query", "Doomed"}).ExitCode, static_cast<int>(ERROR_SERVICE_DOES_NOT_EXIST & 0xFF));
}

TEST_F(ScTest, StartAndStopDriveARealService)
{
    ASSERT_EQ(RunSc({"create", "Live", "binPath=", TOVRIN_TEST_SERVICE, "start=", "demand"}).ExitCode, 0);

    const TRun started = RunSc({"start", "Live"});
    EXPECT_EQ(started.ExitCode, 0) << started.Out;
    // Start does not wait for the service to be up. Either state is right, depending on how far
    // the service got before its status was read.
    EXPECT_THAT(started.Out, ::testing::AnyOf(HasSubstr("STATE              : 2  START_PENDING \n"),
                                              HasSubstr("STATE              : 4  RUNNING \n")));
    const auto processes = FEnvironment.Processes();
    // Must be fatal, as the next check reads processes[0].
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_THAT(started.Out, HasSubstr("        PID                : " + std::to_string(processes[0]) + "\n"));

    TServiceControlManager manager;
    // The accepted controls are checked only once the service runs, since start may have returned
    // while it was still pending.
    ASSERT_TRUE(WaitFor([&] { return manager.QueryServiceStatus("Live").CurrentState == SERVICE_RUNNING; }));
    EXPECT_THAT(RunSc({"query", "Live"}).Out, HasSubstr("                                (STOPPABLE, PAUSABLE, "
                                                        "ACCEPTS_SHUTDOWN)\n"));
    // A second start must be refused rather than launch another process.
    const TRun again = RunSc({"start", "Live"});
    EXPECT_EQ(again.Out, FailureText("StartService", ERROR_SERVICE_ALREADY_RUNNING));
    EXPECT_EQ(again.ExitCode, static_cast<int>(ERROR_SERVICE_ALREADY_RUNNING & 0xFF));

    const TRun stopped = RunSc({"stop", "Live"});
    EXPECT_EQ(stopped.ExitCode, 0) << stopped.Out;
    // Stop returns as soon as the request is taken, so the end of the process and the STOPPED
    // state are both waited for below.
    EXPECT_THAT(stopped.Out, HasSubstr("STATE              : 3  STOP_PENDING \n"));
    EXPECT_THAT(stopped.Out, ::testing::Not(HasSubstr("PID")));
    EXPECT_TRUE(WaitFor([&] { return FEnvironment.Processes().empty(); }));
    // The name is let go a moment after the process stops showing in /proc.
    EXPECT_TRUE(WaitFor([&] {
        // Runs sc anew on each poll, and find returns npos for as long as another state is
        // printed.
        return RunSc({"query", "Live"}).Out.find("STATE              : 1  STOPPED \n") != std::string::npos;
    }));
}

TEST_F(ScTest, MalformedCommandLinesPrintUsage)
{
    // These fail while the arguments are being read, before any service call. "binPath=" without a
    // value belongs here, while a create with no binPath at all gets as far as CreateService and
    // fails there with the same code.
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
        // No mask is needed: the code is 87 and fits in one byte.
        EXPECT_EQ(run.ExitCode, static_cast<int>(ERROR_INVALID_PARAMETER)) << ::testing::PrintToString(args);
        EXPECT_THAT(run.Out, HasSubstr("USAGE:")) << ::testing::PrintToString(args);
    }
    // Three of the lines were create commands, and none may have left a service behind.
    EXPECT_TRUE(TServiceControlManager().EnumServicesStatus().empty());
}

// A user who cannot read the store must hear that access is denied, not that the service does not exist.
TEST_F(ScTest, UserWithoutRightsIsDeniedAccess)
{
    ASSERT_EQ(RunSc({"create", "Quiet", "binPath=", "/bin/true"}).ExitCode, 0);
    const TUnprivilegedProgram sc(std::string(TOVRIN_BIN_DIR) + "/sc");
    if (sc.Path().empty()) {
        GTEST_SKIP() << "the unprivileged user can reach neither the built sc nor a temp folder";
    }
    // For root the store's private folder already keeps that user out; a plain user is kept out of the file.
    const std::string store = TRegistry::StorePath();
    // Mode 0 has to wait until the service is created, since sc must still write the store then.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(store.c_str(), 0), 0);
    }
    TProgramOptions options;
    options.Unprivileged = true;
    const TRun run = RunProgram(sc.Path(), {"query", "Quiet"}, options);
    ::chmod(store.c_str(), 0600);
    // The denial has to come from opening the manager, the first step. An error from OpenService
    // would mean the store had been taken for an empty one.
    EXPECT_EQ(run.Out, FailureText("OpenSCManager", ERROR_ACCESS_DENIED));
    EXPECT_EQ(run.ExitCode, static_cast<int>(ERROR_ACCESS_DENIED));
}

} // namespace
