// The system start and stop steps of sc (autostart, shutdown), driving the real Tovrin beside the framework's
// test service, in a private store and run folder.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/servicecontrol/ServiceControl.h"
#include "tests/platform/ServiceTestEnvironment.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string TovrinService = "Tovrin_Service";

TProgramRun RunSc(const std::vector<std::string>& args)
{
    return RunProgram(std::string(TOVRIN_BIN_DIR) + "/sc", args);
}

std::uint32_t State(const std::string& name)
{
    return TServiceControlManager().QueryServiceStatus(name).CurrentState;
}

/// Where `name`'s status block starts in sc's output; npos when it has none.
std::size_t BlockOf(const std::string& out, const std::string& name)
{
    return out.find("\nSERVICE_NAME: " + name + " \n");
}

/// The state line of `name`'s block.
std::string StateIn(const std::string& out, const std::string& name)
{
    const auto block = BlockOf(out, name);
    const auto state = block == std::string::npos ? block : out.find("STATE              : ", block);
    return state == std::string::npos ? "" : out.substr(state, out.find('\n', state) - state);
}

void Register(const std::string& name, const std::string& command, std::uint32_t startType,
              const std::vector<std::string>& dependencies = {})
{
    TServiceConfig config;
    config.ServiceName = name;
    config.BinaryPathName = command;
    config.StartType = startType;
    config.Dependencies = dependencies;
    TServiceControlManager().CreateService(config);
}

/// The real Tovrin as its own service, from a folder of its own so that its logs stay there.
void RegisterTovrin(const TServiceTestEnvironment& environment, std::uint32_t startType)
{
    const auto folder = environment.Dir() / "bin";
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(std::string(TOVRIN_BIN_DIR) + "/Tovrin", folder / "Tovrin");
    Register(TovrinService, (folder / "Tovrin").string(), startType);
}

std::filesystem::path JournalOf(const TServiceTestEnvironment& environment, const std::string& name)
{
    return environment.Dir() / (name + ".journal");
}

/// The framework's test service beside it (the service program only runs as its own service name), writing
/// what happens to it into JournalOf(name).
void RegisterOther(const TServiceTestEnvironment& environment, const std::string& name, std::uint32_t startType,
                   const std::vector<std::string>& dependencies = {})
{
    Register(name,
             "\"" + std::string(TOVRIN_TEST_SERVICE) + "\" --journal \"" + JournalOf(environment, name).string() + "\"",
             startType, dependencies);
}

/// A service whose start reports the test scripts (tests/Generics): `options` as its command line has them.
void RegisterScripted(const std::string& name, std::uint32_t startType, const std::string& options,
                      const std::vector<std::string>& dependencies = {})
{
    Register(name, "\"" + std::string(TOVRIN_CONTROLLED_SERVICE) + "\" " + options, startType, dependencies);
}

bool Holds(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(ScSystemStepsTest, AutostartStartsTheServiceOnlyWhenItsStartTypeIsAutomatic)
{
    struct TCase
    {
        std::uint32_t StartType;
        bool Started;
    };
    for (const TCase c :
         {TCase{SERVICE_AUTO_START, true}, TCase{SERVICE_DEMAND_START, false}, TCase{SERVICE_DISABLED, false}}) {
        const TServiceTestEnvironment environment;
        RegisterTovrin(environment, c.StartType);
        const TProgramRun run = RunSc({"autostart"});
        EXPECT_EQ(run.ExitCode, 0) << c.StartType << "\n" << run.Out;
        if (c.Started) {
            // Waited for until it runs, not only until it was started.
            EXPECT_EQ(StateIn(run.Out, TovrinService), "STATE              : 4  RUNNING ") << run.Out;
            EXPECT_EQ(State(TovrinService), SERVICE_RUNNING);
            EXPECT_EQ(environment.Processes().size(), 1u);
        } else {
            EXPECT_EQ(run.Out, "") << c.StartType;
            EXPECT_EQ(State(TovrinService), SERVICE_STOPPED) << c.StartType;
            EXPECT_TRUE(environment.Processes().empty()) << c.StartType;
        }
    }
}

TEST(ScSystemStepsTest, AutostartStartsEachAfterTheServicesItDependsOnAndOtherwiseByName)
{
    const TServiceTestEnvironment environment;
    RegisterTovrin(environment, SERVICE_AUTO_START);
    // "Canteen" sorts first but needs "Kiosk" up before it; "Kiosk" is a while start pending, so that only a
    // step that waits for it to run sees it running.
    RegisterOther(environment, "Canteen", SERVICE_AUTO_START, {"kiosk"});
    RegisterScripted("Kiosk", SERVICE_AUTO_START, "--start-steps 4 --step-ms 100");
    RegisterOther(environment, "Spare", SERVICE_DEMAND_START);

    const TProgramRun run = RunSc({"autostart"});
    EXPECT_EQ(run.ExitCode, 0) << run.Out;
    for (const std::string name : {"Kiosk", "Canteen", TovrinService.c_str()}) {
        EXPECT_EQ(StateIn(run.Out, name), "STATE              : 4  RUNNING ") << name << "\n" << run.Out;
    }
    EXPECT_LT(BlockOf(run.Out, "Kiosk"), BlockOf(run.Out, "Canteen"));
    EXPECT_LT(BlockOf(run.Out, "Canteen"), BlockOf(run.Out, TovrinService));
    EXPECT_EQ(BlockOf(run.Out, "Spare"), std::string::npos);
    EXPECT_EQ(State("Spare"), SERVICE_STOPPED);
    EXPECT_EQ(environment.Processes().size(), 3u);

    // A second run finds them running and starts no second process.
    const TProgramRun again = RunSc({"autostart"});
    EXPECT_EQ(again.ExitCode, 0) << again.Out;
    EXPECT_EQ(environment.Processes().size(), 3u);
}

TEST(ScSystemStepsTest, AutomaticServiceWhoseProgramIsMissingIsReportedAndTheOthersStillStart)
{
    const TServiceTestEnvironment environment;
    Register("Absent", (environment.Dir() / "gone" / "Tovrin").string(), SERVICE_AUTO_START);
    RegisterTovrin(environment, SERVICE_AUTO_START);

    const TProgramRun run = RunSc({"autostart"});
    EXPECT_THAT(run.Out, HasSubstr("\nSERVICE_NAME: Absent \n[SC] StartService FAILED 2:\n\n" +
                                   WindowsErrorText(ERROR_FILE_NOT_FOUND) + "\n\n"));
    EXPECT_EQ(run.ExitCode, static_cast<int>(ERROR_FILE_NOT_FOUND));
    EXPECT_LT(BlockOf(run.Out, "Absent"), BlockOf(run.Out, TovrinService));
    EXPECT_EQ(StateIn(run.Out, TovrinService), "STATE              : 4  RUNNING ") << run.Out;
    EXPECT_EQ(State(TovrinService), SERVICE_RUNNING);
    EXPECT_EQ(State("Absent"), SERVICE_STOPPED);
}

// Neither step waits longer than its bound for a service that never gets there, nor lets it keep the others back.
TEST(ScSystemStepsTest, ServiceThatStaysStartPendingIsReportedAndLeftAtBothSteps)
{
    const TServiceTestEnvironment environment;
    RegisterScripted("Frozen", SERVICE_AUTO_START, "--frozen");
    RegisterScripted("Kiosk", SERVICE_AUTO_START, "");
    TServiceControlManager manager;
    // Long enough for a loaded machine to start the other; the frozen one uses it all.
    manager.SetStartTimeout(std::chrono::seconds(5));
    manager.SetShutdownTimeout(std::chrono::seconds(5));

    const auto started = manager.StartAutoStartServices();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].ServiceName, "Frozen");
    EXPECT_EQ(started[0].Error, ERROR_SERVICE_REQUEST_TIMEOUT);
    EXPECT_EQ(started[0].Message, WindowsErrorText(ERROR_SERVICE_REQUEST_TIMEOUT));
    EXPECT_EQ(started[0].Status.CurrentState, SERVICE_START_PENDING);
    EXPECT_EQ(started[1].ServiceName, "Kiosk");
    EXPECT_EQ(started[1].Error, NO_ERROR);
    EXPECT_EQ(started[1].Status.CurrentState, SERVICE_RUNNING);

    // Start pending takes no control: it is reported and left to the system, the other stops.
    const auto stopped = manager.ShutdownServices();
    ASSERT_EQ(stopped.size(), 2u);
    EXPECT_EQ(stopped[0].ServiceName, "Frozen");
    EXPECT_EQ(stopped[0].Error, ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    EXPECT_EQ(stopped[1].ServiceName, "Kiosk");
    EXPECT_EQ(stopped[1].Error, NO_ERROR);
    EXPECT_EQ(stopped[1].Status.CurrentState, SERVICE_STOPPED);
    EXPECT_EQ(State("Frozen"), SERVICE_START_PENDING);
    EXPECT_EQ(environment.Processes().size(), 1u);
}

TEST(ScSystemStepsTest, ShutdownEndsEveryRunningServiceBeforeItSaysStopped)
{
    const TServiceTestEnvironment environment;
    RegisterTovrin(environment, SERVICE_AUTO_START);
    RegisterOther(environment, "Kiosk", SERVICE_AUTO_START);
    RegisterOther(environment, "Manual", SERVICE_DEMAND_START);
    RegisterOther(environment, "Idle", SERVICE_DEMAND_START);
    ASSERT_EQ(RunSc({"autostart"}).ExitCode, 0);
    // Started by hand, not at boot: it too is told that the system stops.
    ASSERT_EQ(RunSc({"start", "Manual"}).ExitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return State("Manual") == SERVICE_RUNNING; }));
    ASSERT_EQ(environment.Processes().size(), 3u);

    const TProgramRun run = RunSc({"shutdown"});
    EXPECT_EQ(run.ExitCode, 0) << run.Out;
    EXPECT_THAT(run.Out, Not(HasSubstr("FAILED")));
    // No waiting here: the step returns only once the processes have gone.
    EXPECT_TRUE(environment.Processes().empty());
    for (const std::string name : {TovrinService.c_str(), "Kiosk", "Manual"}) {
        EXPECT_EQ(StateIn(run.Out, name), "STATE              : 1  STOPPED ") << name << "\n" << run.Out;
        // A shutdown the service handled ends cleanly, not as a process that was killed (1067).
        const TProgramRun query = RunSc({"query", name});
        EXPECT_THAT(query.Out, HasSubstr("STATE              : 1  STOPPED \n")) << name;
        EXPECT_THAT(query.Out, HasSubstr("WIN32_EXIT_CODE    : 0  (0x0)\n")) << name;
    }
    for (const std::string name : {"Kiosk", "Manual"}) {
        const auto journal = ReadLines(JournalOf(environment, name));
        EXPECT_TRUE(Holds(journal, "shutdown")) << name;
        EXPECT_FALSE(Holds(journal, "stop")) << name;
    }
    EXPECT_EQ(BlockOf(run.Out, "Idle"), std::string::npos);

    // Nothing left to stop.
    const TProgramRun again = RunSc({"shutdown"});
    EXPECT_EQ(again.ExitCode, 0);
    EXPECT_EQ(again.Out, "");
}

TEST(ScSystemStepsTest, SystemStepsTakeNoServiceName)
{
    const TServiceTestEnvironment environment;
    for (const std::string command : {"autostart", "shutdown"}) {
        const TProgramRun run = RunSc({command, "Canteen"});
        EXPECT_EQ(run.ExitCode, static_cast<int>(ERROR_INVALID_PARAMETER)) << command;
        EXPECT_THAT(run.Out, HasSubstr("USAGE:")) << command;
    }
}

} // namespace
