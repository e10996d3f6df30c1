/*
 * Runs the test service program as a separate process and checks its switches and its life under
 * the service manager. RunDirectly starts the program by hand and collects its exit code and
 * output, while ServiceLifecycleTest::Start registers a copy and has TServiceControlManager start
 * it. The service notes its steps as lines in a journal file, and the tests read that file to
 * learn which steps ran and in what order. States change asynchronously, so the lifecycle tests
 * poll with WaitFor before they judge a result.
 */
#include <algorithm>
#include <csignal>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/servicecontrol/ServiceControl.h"
#include "tests/platform/ServiceTestEnvironment.h"

using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

const std::string ServiceName = "Tovrin_TestService";
const std::string Program = TOVRIN_TEST_SERVICE;

// Gives the error code as a value that can be compared; NO_ERROR means that the call did not
// raise.
std::uint32_t CodeOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const EServiceError& e) {
        return e.Code();
    }
    return NO_ERROR;
}

/// Index of the first line at or after `from` that is `line`; npos when none.
std::size_t Find(const std::vector<std::string>& lines, const std::string& line, std::size_t from = 0)
{
    // The start is clamped to the number of lines, so a `from` beyond the end finds nothing
    // instead of forming an invalid iterator: with 3 lines and from = 5 the search starts at 3,
    // which is the end. The index returned counts from the first line and not from `from`.
    const auto found =
        std::find(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end(), line);
    return found == lines.end() ? std::string::npos : static_cast<std::size_t>(found - lines.begin());
}

class ServiceApplicationTest : public ::testing::Test
{
protected:
    std::filesystem::path Journal() const { return FEnvironment.Dir() / "journal log"; }

    // The arguments are taken by value because the journal option is appended to them; the
    // switches under test stay in front.
    TProgramRun RunDirectly(std::vector<std::string> args, const std::vector<std::string>& environment = {})
    {
        args.push_back("--journal");
        args.push_back(Journal().string());
        TProgramOptions options;
        options.ExtraEnvironment = environment;
        return RunProgram(Program, args, options);
    }

    TServiceTestEnvironment FEnvironment;
};

TEST_F(ServiceApplicationTest, SwitchesInstallAndUninstallInAnyForm)
{
    struct TCase
    {
        std::vector<std::string> Install;
        std::vector<std::string> Uninstall;
        bool Silent;
    };
    // The switches may start with a slash, a dash or nothing, in any case, and the silent switch
    // may stand on either side.
    const std::vector<TCase> cases = {
        {{"INSTALL"}, {"UNINSTALL"}, false},
        {{"/install"}, {"/Uninstall"}, false},
        {{"-Install"}, {"-uninstall"}, false},
        {{"/INSTALL", "/SILENT"}, {"/SILENT", "/UNINSTALL"}, true},
        {{"-silent", "install"}, {"uninstall", "Silent"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Install));
        // Without this, a line left by the previous case could stand in for the one this install
        // has to write.
        std::filesystem::remove(Journal());

        const TProgramRun installed = RunDirectly(c.Install);
        EXPECT_EQ(installed.ExitCode, 0);
        // The success message goes to stderr, and the silent switch suppresses it.
        EXPECT_EQ(installed.Err, c.Silent ? "" : "Service installed successfully\n");
        EXPECT_THAT(ReadLines(Journal()), ::testing::ElementsAre("after-install"));

        TServiceControlManager manager;
        const TServiceConfig config = manager.QueryServiceConfig(ServiceName);
        EXPECT_EQ(config.ServiceName, ServiceName);
        EXPECT_EQ(config.DisplayName, "Tovrin Test Service");
        // The registered command is the resolved path alone; the journal option given to the
        // installing run is not carried over.
        EXPECT_EQ(config.BinaryPathName, std::filesystem::canonical(Program).string());
        EXPECT_EQ(config.StartType, SERVICE_AUTO_START);
        EXPECT_EQ(config.ServiceType, SERVICE_WIN32_OWN_PROCESS);
        EXPECT_EQ(config.ErrorControl, SERVICE_ERROR_NORMAL);
        EXPECT_EQ(config.ServiceStartName, "LocalSystem");

        const TProgramRun removed = RunDirectly(c.Uninstall);
        EXPECT_EQ(removed.ExitCode, 0);
        EXPECT_EQ(removed.Err, c.Silent ? "" : "Service uninstalled successfully\n");
        EXPECT_EQ(CodeOf([&] { manager.QueryServiceConfig(ServiceName); }), ERROR_SERVICE_DOES_NOT_EXIST);
    }
}

TEST_F(ServiceApplicationTest, FailedInstallOrUninstallSaysWhyAndSkipsAfterInstall)
{
    ASSERT_EQ(RunDirectly({"/INSTALL", "/SILENT"}).ExitCode, 0);
    // The service is already registered at this point, so this install has to fail with the
    // manager's own text.
    const TProgramRun again = RunDirectly({"/INSTALL"});
    EXPECT_NE(again.ExitCode, 0);
    EXPECT_EQ(
        again.Err,
        "Service \"Tovrin_TestService\" failed to install with error: \"The specified service already exists.\"\n");
    // Still a single line, from the first install: the failed one must not run the step that
    // follows an install.
    EXPECT_THAT(ReadLines(Journal()), ::testing::ElementsAre("after-install"));
    // The silent switch hides error messages as well, which leaves the exit code as the sign of
    // failure.
    EXPECT_EQ(RunDirectly({"/INSTALL", "/SILENT"}).Err, "");

    ASSERT_EQ(RunDirectly({"/UNINSTALL", "/SILENT"}).ExitCode, 0);
    const TProgramRun missing = RunDirectly({"/UNINSTALL"});
    EXPECT_NE(missing.ExitCode, 0);
    EXPECT_EQ(missing.Err, "Service \"Tovrin_TestService\" failed to uninstall with error: \"The specified service "
                           "does not exist as an installed service.\"\n");
}

TEST_F(ServiceApplicationTest, WithoutSwitchOutsideTheManagerItSaysHowToInstallAndStart)
{
    const TProgramRun run = RunDirectly({});
    EXPECT_NE(run.ExitCode, 0);
    EXPECT_THAT(run.Err, HasSubstr("\"" + Program + " /INSTALL\""));
    EXPECT_THAT(run.Err, HasSubstr("\"sc start Tovrin_TestService\""));
    // An empty journal shows that the service did not begin its work.
    EXPECT_TRUE(ReadLines(Journal()).empty());
}

TEST_F(ServiceApplicationTest, FailedExecuteStepGoesToTheEventLog)
{
    // Run as the manager would run it, so that its stderr (the event log's second copy) can be read.
    TServiceConfig config;
    config.ServiceName = ServiceName;
    config.BinaryPathName = Program;
    // Registered by hand, because the run below is started by the test and the manager has to know
    // the service to keep a status for it.
    TServiceControlManager().CreateService(config);
    // The variable with the service name makes the program act as if the manager had started it;
    // without it the program would print the install hint, as in the test above.
    const TProgramRun run = RunDirectly({"--fail-execute"}, {std::string(ServiceNameVariable) + "=" + ServiceName});
    EXPECT_EQ(run.Err, "Tovrin_TestService: Service failed on execute: boom\n");
    const TServiceStatus status = TServiceControlManager().QueryServiceStatus(ServiceName);
    EXPECT_EQ(status.CurrentState, SERVICE_STOPPED);
    // The program has ended by now, and the reason for its failure can still be queried.
    EXPECT_EQ(status.Win32ExitCode, ERROR_EXCEPTION_IN_SERVICE);
}

/// The test service registered with arguments on its command line and started by the real manager.
class ServiceLifecycleTest : public ServiceApplicationTest
{
protected:
    // The ASSERT inside needs a void function, and when it fails it leaves this helper but not the
    // calling test.
    void Start(const std::string& extraArguments = "")
    {
        TServiceConfig config;
        config.ServiceName = ServiceName;
        // Blanks in both paths: the command line must come back apart as it was put together.
        std::filesystem::create_directories(FEnvironment.Dir() / "my bin");
        const auto program = FEnvironment.Dir() / "my bin" / "service";
        std::filesystem::copy_file(Program, program);
        // Gives a line such as "<dir>/my bin/service" --journal "<dir>/journal log" --refuse-stop.
        // The extra arguments are not quoted, so they are split at blanks.
        config.BinaryPathName =
            "\"" + program.string() + "\" --journal \"" + Journal().string() + "\" " + extraArguments;
        FManager.CreateService(config);
        FManager.StartService(ServiceName);
        const std::uint32_t state = FManager.QueryServiceStatus(ServiceName).CurrentState;
        // StartService may return before the service is up, so both states are right at this
        // moment.
        EXPECT_TRUE(state == SERVICE_START_PENDING || state == SERVICE_RUNNING) << state;
        ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
        // Read after the running state is reached, so that it belongs to a service that is up.
        FPid = FManager.QueryServiceStatus(ServiceName).ProcessId;
    }

    bool WaitForState(std::uint32_t state)
    {
        return WaitFor([&] { return FManager.QueryServiceStatus(ServiceName).CurrentState == state; });
    }

    bool WaitForLine(const std::string& line, std::size_t from = 0)
    {
        // Reads the whole journal again on each try, because the service is still adding to it.
        return WaitFor([&] { return Find(ReadLines(Journal()), line, from) != std::string::npos; });
    }

    bool WaitForProcessEnd()
    {
        return WaitFor([&] { return FEnvironment.Processes().empty(); });
    }

    TServiceControlManager FManager;
    std::uint32_t FPid = 0;
};

TEST_F(ServiceLifecycleTest, StartRunsExecuteOnTheServiceThreadAndStopEndsTheProcess)
{
    Start();
    const TServiceStatus running = FManager.QueryServiceStatus(ServiceName);
    EXPECT_EQ(running.ControlsAccepted, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN);
    EXPECT_NE(FPid, 0u);
    // Exactly one process may exist, and it has to be the one the manager reports.
    EXPECT_THAT(FEnvironment.Processes(), ::testing::ElementsAre(static_cast<int>(FPid)));
    // Waiting for the second tick and the second timer line shows that both repeat and do not just
    // fire once.
    EXPECT_TRUE(WaitForLine("tick 2"));
    EXPECT_TRUE(WaitForLine("timer 2"));
    EXPECT_TRUE(WaitForLine("main-thread work"));
    EXPECT_EQ(CodeOf([&] { FManager.StartService(ServiceName); }), ERROR_SERVICE_ALREADY_RUNNING);

    // The reply describes the moment the request was taken, so the stop is still pending and its
    // end has to be waited for.
    EXPECT_EQ(FManager.ControlService(ServiceName, SERVICE_CONTROL_STOP).CurrentState, SERVICE_STOP_PENDING);
    EXPECT_TRUE(WaitForProcessEnd());
    // The kernel lets the name go a moment after the process stops showing in /proc.
    EXPECT_TRUE(WaitForState(SERVICE_STOPPED));
    const TServiceStatus stopped = FManager.QueryServiceStatus(ServiceName);
    EXPECT_EQ(stopped.CurrentState, SERVICE_STOPPED);
    EXPECT_EQ(stopped.Win32ExitCode, NO_ERROR);
    // Read after the process has ended, so no more lines can follow and the first and last ones
    // can be checked.
    const auto lines = ReadLines(Journal());
    EXPECT_EQ(lines.front(), "execute");
    EXPECT_THAT(lines, Contains("stop"));
    EXPECT_EQ(lines.back(), "execute-end");
    EXPECT_THAT(lines, ::testing::Not(Contains(HasSubstr("off the service thread"))));

    // And it starts again.
    FManager.StartService(ServiceName);
    EXPECT_TRUE(WaitForState(SERVICE_RUNNING));
}

TEST_F(ServiceLifecycleTest, PauseHoldsTimersAndPostedWorkUntilContinue)
{
    Start();
    // The service may or may not have finished pausing when the reply is made.
    const std::uint32_t replied = FManager.ControlService(ServiceName, SERVICE_CONTROL_PAUSE).CurrentState;
    EXPECT_TRUE(replied == SERVICE_PAUSE_PENDING || replied == SERVICE_PAUSED) << replied;
    ASSERT_TRUE(WaitForState(SERVICE_PAUSED));
    // Splits the journal: lines before this index were written while the service still ran and are
    // left out of the checks.
    const std::size_t paused = Find(ReadLines(Journal()), "pause");
    ASSERT_NE(paused, std::string::npos);

    // Work keeps arriving while paused, and neither it nor the timer runs.
    ASSERT_TRUE(WaitFor([&] {
        const auto lines = ReadLines(Journal());
        // A prefix test: rfind with position 0 can match at the very start of the line only.
        return std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(paused), lines.end(),
                             [](const std::string& line) { return line.rfind("posted ", 0) == 0; }) >= 3;
    }));
    // Taken after at least three posts arrived during the pause; without that wait, the absence of
    // ticks could just mean that nothing had been due yet.
    const auto held = ReadLines(Journal());
    EXPECT_TRUE(
        std::none_of(held.begin() + static_cast<std::ptrdiff_t>(paused), held.end(), [](const std::string& line) {
            return line.rfind("tick ", 0) == 0 || line.rfind("timer ", 0) == 0;
        }));

    FManager.ControlService(ServiceName, SERVICE_CONTROL_CONTINUE);
    ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
    // The journal grows at its end, so this index stays valid when the file is read again below.
    const std::size_t continued = Find(ReadLines(Journal()), "continue");
    ASSERT_NE(continued, std::string::npos);
    // Both kinds have to come back, each at its own pace, so they are awaited together.
    EXPECT_TRUE(WaitFor([&] {
        const auto lines = ReadLines(Journal());
        return std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(continued), lines.end(),
                           [](const std::string& line) { return line.rfind("timer ", 0) == 0; }) &&
               std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(continued), lines.end(),
                           [](const std::string& line) { return line.rfind("tick ", 0) == 0; });
    }));
}

TEST_F(ServiceLifecycleTest, StopAndShutdownEndAPausedService)
{
    // Each control gets a newly registered service and has to end it without a continue first.
    for (const std::uint32_t control : {SERVICE_CONTROL_STOP, SERVICE_CONTROL_SHUTDOWN}) {
        SCOPED_TRACE(control);
        Start();
        FManager.ControlService(ServiceName, SERVICE_CONTROL_PAUSE);
        ASSERT_TRUE(WaitForState(SERVICE_PAUSED));
        FManager.ControlService(ServiceName, control);
        EXPECT_TRUE(WaitForProcessEnd());
        EXPECT_TRUE(WaitForState(SERVICE_STOPPED));
        // The journal tells the two controls apart, although both lead to the same final state.
        EXPECT_THAT(ReadLines(Journal()), Contains(control == SERVICE_CONTROL_STOP ? "stop" : "shutdown"));
        EXPECT_EQ(ReadLines(Journal()).back(), "execute-end");

        // Clears the way for the next round: the service name must be free, copy_file throws when
        // its target exists, and old journal lines would satisfy the checks too early.
        FManager.DeleteService(ServiceName);
        std::filesystem::remove_all(FEnvironment.Dir() / "my bin");
        std::filesystem::remove(Journal());
    }
}

TEST_F(ServiceLifecycleTest, RefusedStopKeepsTheServiceRunning)
{
    Start("--refuse-stop");
    FManager.ControlService(ServiceName, SERVICE_CONTROL_STOP);
    // The journal line is awaited first, because the running state alone cannot tell a refused
    // stop from one not yet handled.
    ASSERT_TRUE(WaitForLine("stop refused"));
    EXPECT_TRUE(WaitForState(SERVICE_RUNNING));
    EXPECT_FALSE(FEnvironment.Processes().empty());

    // The service refuses the first request but obeys this second one.
    FManager.ControlService(ServiceName, SERVICE_CONTROL_STOP);
    EXPECT_TRUE(WaitForProcessEnd());
}

TEST_F(ServiceLifecycleTest, ServiceDeletedWhileRunningGoesWhenItStops)
{
    Start();
    FManager.DeleteService(ServiceName);
    // Deleting a running service leaves it running and still known to the manager.
    EXPECT_EQ(FManager.QueryServiceStatus(ServiceName).CurrentState, SERVICE_RUNNING);
    FManager.ControlService(ServiceName, SERVICE_CONTROL_STOP);
    // The entry goes when the process ends, so the query below has to wait for that.
    EXPECT_TRUE(WaitForProcessEnd());
    EXPECT_EQ(CodeOf([&] { FManager.QueryServiceConfig(ServiceName); }), ERROR_SERVICE_DOES_NOT_EXIST);
}

} // namespace
