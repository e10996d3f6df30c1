/*
 * Checks how a command line is split into arguments, how the service manager keeps its database in
 * the registry, and how it talks to a service that is running. The database tests drive one
 * manager on a temporary environment and compare the codes of the errors it raises. The channel
 * tests build on the same fixture and serve a service from the test process: a status is published
 * on the channel, the manager reads it or sends a control, and the channel's handler records what
 * got through. The service is registered before its channel is opened, and a status can be
 * published only while that channel exists.
 */
#include <atomic>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "platform/servicecontrol/ServiceControl.h"
#include "tests/platform/ServiceTestEnvironment.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Name becomes the suffix of the generated test name, so it must be unique in the suite and hold
// only letters, digits or underscores.
struct TSplitCase
{
    const char* Name;
    std::string Line;
    std::vector<std::string> Args;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TSplitCase. Failures then show the command line instead of a dump of the object's bytes.
void PrintTo(const TSplitCase& splitCase, std::ostream* out)
{
    *out << splitCase.Line;
}

class CommandLineToArgvTest : public ::testing::TestWithParam<TSplitCase>
{
};

TEST_P(CommandLineToArgvTest, SplitsAsWindowsDoes)
{
    EXPECT_THAT(CommandLineToArgv(GetParam().Line), ElementsAreArray(GetParam().Args));
}

// The literals are escaped for C++ first: EvenBackslashesBeforeQuote is really p a\\"b c", where
// two backslashes give one and the quote opens a quoted part, so the result is a\b c. The program
// word follows simpler rules, and its backslashes stay as they are even before the closing quote.
// In DoubledQuoteInsideQuotes, the pair of quotes gives one literal quote and also ends the quoted
// part. The quote after b therefore opens a new one, which takes the blank and c into the same
// argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineToArgvTest,
    ::testing::Values(TSplitCase{"PlainWords", "/opt/tovrin/Tovrin a b", {"/opt/tovrin/Tovrin", "a", "b"}},
                      TSplitCase{"QuotedProgramWithBlank", "\"/opt/my app/Tovrin\" -x", {"/opt/my app/Tovrin", "-x"}},
                      TSplitCase{"ProgramKeepsBackslashes", "\"C:\\dir\\\\\" x", {"C:\\dir\\\\", "x"}},
                      TSplitCase{"TabsAndRunsOfBlanks", "p \t a   b \t", {"p", "a", "b"}},
                      TSplitCase{"QuotesJoinBlanks", "p \"a b\" c", {"p", "a b", "c"}},
                      TSplitCase{
                          "QuoteInsideWord", "p binPath=\"/x y/T\" start=auto", {"p", "binPath=/x y/T", "start=auto"}},
                      TSplitCase{"BackslashesWithoutQuoteAreLiteral", "p a\\\\b\\c", {"p", "a\\\\b\\c"}},
                      TSplitCase{"EvenBackslashesBeforeQuote", "p a\\\\\"b c\"", {"p", "a\\b c"}},
                      TSplitCase{"OddBackslashesBeforeQuote", "p a\\\\\\\"b", {"p", "a\\\"b"}},
                      TSplitCase{"EscapedQuote", "p \\\"x\\\"", {"p", "\"x\""}},
                      TSplitCase{"EmptyQuotedArgument", "p \"\" b", {"p", "", "b"}},
                      TSplitCase{"DoubledQuoteInsideQuotes", "p \"a\"\"b\" c", {"p", "a\"b c"}},
                      TSplitCase{"TripleQuote", "p \"\"\"a\"\"\"", {"p", "\"a\""}},
                      TSplitCase{"UnclosedQuoteRunsToEnd", "p \"a b", {"p", "a b"}},
                      TSplitCase{"ProgramOnly", "/bin/x", {"/bin/x"}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

/// A temp store and run folder, with a manager on them.
class ServiceDatabaseTest : public ::testing::Test
{
protected:
    // Builds the smallest configuration that CreateService accepts. Fields not set here keep the
    // defaults of TServiceConfig, which the read-back test relies on.
    TServiceConfig Config(const std::string& name, const std::string& path = "/bin/true")
    {
        TServiceConfig config;
        config.ServiceName = name;
        config.BinaryPathName = path;
        config.StartType = SERVICE_AUTO_START;
        return config;
    }

    // Turns a raised service error into its code, so refusals can be compared with EXPECT_EQ.
    // NO_ERROR means the call returned normally; an exception of another type passes through and
    // fails the test.
    std::uint32_t CodeOf(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const EServiceError& e) {
            return e.Code();
        }
        return NO_ERROR;
    }

    // Declared before the manager, so it is set up first and torn down last.
    TServiceTestEnvironment FEnvironment;
    TServiceControlManager FManager;
};

TEST_F(ServiceDatabaseTest, CreateWritesTheServiceKeyAndQueryReadsItBack)
{
    TServiceConfig config = Config("Tovrin_Service", "\"/opt/my app/Tovrin\"");
    config.DisplayName = "Tessaline-BS2 - Tickets Service - Biostar2";
    config.Dependencies = {"Other"};
    FManager.CreateService(config);

    // Looked up without regard to case, reported under the name it was created with.
    const TServiceConfig read = FManager.QueryServiceConfig("TOVRIN_SERVICE");
    EXPECT_EQ(read.ServiceName, "Tovrin_Service");
    EXPECT_EQ(read.DisplayName, "Tessaline-BS2 - Tickets Service - Biostar2");
    EXPECT_EQ(read.BinaryPathName, "\"/opt/my app/Tovrin\"");
    // Service type, error control and account were never set by the test, so these checks pin the
    // defaults.
    EXPECT_EQ(read.ServiceType, SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(read.StartType, SERVICE_AUTO_START);
    EXPECT_EQ(read.ErrorControl, SERVICE_ERROR_NORMAL);
    EXPECT_EQ(read.ServiceStartName, "LocalSystem");
    EXPECT_THAT(read.Dependencies, ElementsAre("Other"));

    const TServiceStatus status = FManager.QueryServiceStatus("tovrin_service");
    EXPECT_EQ(status.CurrentState, SERVICE_STOPPED);
    // A service that has never run reads as stopped with this special exit code, which tells it
    // apart from one that ran and ended with code 0.
    EXPECT_EQ(status.Win32ExitCode, ERROR_SERVICE_NEVER_STARTED);
    EXPECT_EQ(status.ProcessId, 0u);
}

TEST_F(ServiceDatabaseTest, ListingHoldsServicesOnlyNotOtherKeysBesideThem)
{
    FManager.CreateService(Config("First"));
    FManager.CreateService(Config("Second"));
    TRegistry settings;
    // Creates a plain settings key right beside the service keys, with none of the values that
    // CreateService writes.
    ASSERT_TRUE(settings.OpenKey("SYSTEM\\CurrentControlSet\\Services\\Tovrin_CONF", true));
    settings.WriteString("bs2-api-ip", "127.0.0.1");

    std::vector<std::string> names;
    for (const auto& row : FManager.EnumServicesStatus()) {
        names.push_back(row.ServiceName);
        EXPECT_EQ(row.Status.CurrentState, SERVICE_STOPPED);
    }
    EXPECT_THAT(names, ElementsAre("First", "Second"));
    // The key exists, yet asking for it by name must fail as if there were nothing there.
    EXPECT_EQ(CodeOf([&] { FManager.QueryServiceStatus("Tovrin_CONF"); }), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceDatabaseTest, CreateRefusesWhatWindowsRefuses)
{
    // The only service that gets created here. The later cases collide with its name or its
    // display name.
    TServiceConfig displayed = Config("Shown");
    displayed.DisplayName = "Shown Service";
    FManager.CreateService(displayed);

    struct TCase
    {
        const char* Name;
        TServiceConfig Config;
        std::uint32_t Code;
    };
    // Differs from the existing display name only in case, so the comparison must ignore case.
    TServiceConfig sameDisplay = Config("Other");
    sameDisplay.DisplayName = "shown service";
    // Service names and display names share one space: a new name may not equal the display name
    // of another service.
    TServiceConfig nameIsDisplay = Config("Shown Service");
    TServiceConfig shared = Config("Shared");
    shared.ServiceType = SERVICE_WIN32_SHARE_PROCESS;
    // Start type 0 is boot start, which Windows reserves for drivers.
    TServiceConfig boot = Config("Boot");
    boot.StartType = 0;
    const std::vector<TCase> cases = {
        {"same name in other case", Config("SHOWN"), ERROR_SERVICE_EXISTS},
        {"empty name", Config(""), ERROR_INVALID_NAME},
        {"slash in name", Config("a/b"), ERROR_INVALID_NAME},
        {"backslash in name", Config("a\\b"), ERROR_INVALID_NAME},
        {"no command", Config("NoCommand", ""), ERROR_INVALID_PARAMETER},
        {"shared process", shared, ERROR_INVALID_PARAMETER},
        {"boot start", boot, ERROR_INVALID_PARAMETER},
        {"display name taken", sameDisplay, ERROR_DUPLICATE_SERVICE_NAME},
        {"name is a display name", nameIsDisplay, ERROR_DUPLICATE_SERVICE_NAME},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CodeOf([&] { FManager.CreateService(c.Config); }), c.Code) << c.Name;
    }
    // Only the first service is left, so a refused creation leaves no entry behind.
    EXPECT_EQ(FManager.EnumServicesStatus().size(), 1u);
}

TEST_F(ServiceDatabaseTest, MissingServiceGives1060Everywhere)
{
    // The calls are kept as functions so that one loop can run them and a wrong code is reported
    // with the name of the call.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"query status", [&] { FManager.QueryServiceStatus("Nope"); }},
        {"query config", [&] { FManager.QueryServiceConfig("Nope"); }},
        {"start", [&] { FManager.StartService("Nope"); }},
        {"stop", [&] { FManager.ControlService("Nope", SERVICE_CONTROL_STOP); }},
        {"delete", [&] { FManager.DeleteService("Nope"); }},
        {"start type", [&] { FManager.ChangeServiceStartType("Nope", SERVICE_DISABLED); }},
        {"dependents", [&] { FManager.EnumDependentServices("Nope"); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(CodeOf(call), ERROR_SERVICE_DOES_NOT_EXIST) << name;
    }
}

TEST_F(ServiceDatabaseTest, DeleteOfStoppedServiceRemovesItAndFreesTheName)
{
    FManager.CreateService(Config("Gone"));
    FManager.DeleteService("gone");
    EXPECT_EQ(CodeOf([&] { FManager.QueryServiceConfig("Gone"); }), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_TRUE(FManager.EnumServicesStatus().empty());
    // Not wrapped in CodeOf: if the deletion had left the name taken, the exception would fail the
    // test.
    FManager.CreateService(Config("Gone"));
}

TEST_F(ServiceDatabaseTest, StartTypeChangesAndDisabledServiceDoesNotStart)
{
    FManager.CreateService(Config("Switch"));
    FManager.ChangeServiceStartType("Switch", SERVICE_DISABLED);
    EXPECT_EQ(FManager.QueryServiceConfig("Switch").StartType, SERVICE_DISABLED);
    EXPECT_EQ(CodeOf([&] { FManager.StartService("Switch"); }), ERROR_SERVICE_DISABLED);
    // Start type 1 is system start, again for drivers only. The service exists, so the code is
    // about the value and not the name.
    EXPECT_EQ(CodeOf([&] { FManager.ChangeServiceStartType("Switch", 1); }), ERROR_INVALID_PARAMETER);
}

// The program does not exist, so the code shows how far a start got: the lock error while the
// database is locked, file not found once it is free. The lock is therefore checked before the
// program is launched.
TEST_F(ServiceDatabaseTest, LockedDatabaseRefusesStartsUntilReleased)
{
    FManager.CreateService(Config("Locked", "/nonexistent/program"));
    {
        // The returned object holds the lock until the end of this block.
        auto lock = FManager.LockServiceDatabase();
        // A second manager shows that the lock belongs to the database and not to the manager that
        // took it.
        TServiceControlManager other;
        EXPECT_EQ(CodeOf([&] { other.LockServiceDatabase(); }), ERROR_SERVICE_DATABASE_LOCKED);
        EXPECT_EQ(CodeOf([&] { other.StartService("Locked"); }), ERROR_SERVICE_DATABASE_LOCKED);
        // Holding the lock gives no right to start: the manager that took it is refused too.
        EXPECT_EQ(CodeOf([&] { FManager.StartService("Locked"); }), ERROR_SERVICE_DATABASE_LOCKED);
    }
    // Past the lock, the start fails on the program instead.
    EXPECT_EQ(CodeOf([&] { FManager.StartService("Locked"); }), ERROR_FILE_NOT_FOUND);
}

TEST_F(ServiceDatabaseTest, DependentsComeBeforeWhatTheyDependOn)
{
    // Base <- Middle <- Top, and Side <- Base; Unrelated depends on nothing.
    auto dependent = [&](const std::string& name, std::vector<std::string> on) {
        TServiceConfig config = Config(name);
        config.Dependencies = std::move(on);
        FManager.CreateService(config);
    };
    dependent("Base", {});
    // Created before Middle exists, so a dependency may name a service that is not registered yet.
    dependent("Top", {"Middle"});
    // Written in another case than the service's own name; the match must still be found.
    dependent("Middle", {"BASE"});
    dependent("Side", {"Base"});
    dependent("Unrelated", {});

    std::vector<std::string> names;
    for (const auto& row : FManager.EnumDependentServices("Base")) {
        names.push_back(row.ServiceName);
    }
    // Top names only Middle but is listed for Base as well, so the search follows dependencies
    // through several levels. Stopping services in this order never stops one while a listed
    // service still depends on it.
    EXPECT_THAT(names, ElementsAre("Top", "Middle", "Side"));
    EXPECT_TRUE(FManager.EnumDependentServices("Top").empty());
}

/// A service served from the test process itself through the real control channel.
class ServiceChannelTest : public ServiceDatabaseTest
{
protected:
    // Registers the service, then opens a channel whose handler notes each control and answers
    // with the current value of FRefuseWith. The handler reads that member at the time of the
    // call, so a test can change it after setup.
    void SetUp() override
    {
        FManager.CreateService(Config("Chan"));
        FChannel = std::make_unique<TServiceControlChannel>("Chan", [this](std::uint32_t control) {
            FReceived.push_back(control);
            // The new status is published before the handler returns, so that the reply to the
            // stop already shows stop pending.
            if (control == SERVICE_CONTROL_STOP) {
                Report(SERVICE_STOP_PENDING, 0);
            }
            return FRefuseWith;
        });
    }

    // Publishes a status as the service would. The process id is left unset, and FChannel must not
    // be null.
    void Report(std::uint32_t state, std::uint32_t accepted, std::uint32_t exitCode = 0)
    {
        TServiceStatus status;
        status.CurrentState = state;
        status.ControlsAccepted = accepted;
        status.Win32ExitCode = exitCode;
        status.WaitHint = 5000;
        FChannel->SetStatus(status);
    }

    // Resetting this ends the dispatcher while the service stays registered, which is how tests
    // play a process that has gone.
    std::unique_ptr<TServiceControlChannel> FChannel;
    std::vector<std::uint32_t> FReceived;
    // Anything but NO_ERROR makes the handler refuse, and ControlService raises that code.
    std::uint32_t FRefuseWith = NO_ERROR;
};

TEST_F(ServiceChannelTest, StatusComesFromTheRunningDispatcher)
{
    Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
    const TServiceStatus status = FManager.QueryServiceStatus("chan");
    EXPECT_EQ(status.CurrentState, SERVICE_RUNNING);
    EXPECT_EQ(status.ControlsAccepted, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
    EXPECT_EQ(status.WaitHint, 5000u);
    // Report never sets a process id, so it is filled in on the way from the channel to the
    // reader.
    EXPECT_EQ(status.ProcessId, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(CodeOf([&] { FManager.StartService("Chan"); }), ERROR_SERVICE_ALREADY_RUNNING);
}

TEST_F(ServiceChannelTest, ControlsAreCheckedAgainstStateAndAcceptedSet)
{
    struct TCase
    {
        const char* Name;
        std::uint32_t State;
        std::uint32_t Accepted;
        std::uint32_t Control;
        std::uint32_t Code;
    };
    const std::uint32_t all = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
    // The cases also fix the order of the checks. A pending service accepts nothing, yet the
    // answer is that it cannot accept controls now, not that the control is invalid, so state
    // comes before the accepted set. Likewise a stopped service that claims to accept everything
    // is still not active. Control 99 is refused as a bad parameter although the service is
    // running.
    const std::vector<TCase> cases = {
        {"stop while start pending", SERVICE_START_PENDING, 0, SERVICE_CONTROL_STOP, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
        {"pause while stop pending", SERVICE_STOP_PENDING, 0, SERVICE_CONTROL_PAUSE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
        {"pause not accepted", SERVICE_RUNNING, SERVICE_ACCEPT_STOP, SERVICE_CONTROL_PAUSE,
         ERROR_INVALID_SERVICE_CONTROL},
        {"stop not accepted", SERVICE_RUNNING, SERVICE_ACCEPT_PAUSE_CONTINUE, SERVICE_CONTROL_STOP,
         ERROR_INVALID_SERVICE_CONTROL},
        {"shutdown not accepted", SERVICE_RUNNING, SERVICE_ACCEPT_STOP, SERVICE_CONTROL_SHUTDOWN,
         ERROR_INVALID_SERVICE_CONTROL},
        {"stop reported stopped", SERVICE_STOPPED, all, SERVICE_CONTROL_STOP, ERROR_SERVICE_NOT_ACTIVE},
        {"unknown control", SERVICE_RUNNING, all, 99, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        Report(c.State, c.Accepted);
        EXPECT_EQ(CodeOf([&] { FManager.ControlService("Chan", c.Control); }), c.Code) << c.Name;
    }
    EXPECT_TRUE(FReceived.empty()) << "refused controls must not reach the service";

    // Interrogate is answered even while the service is starting and accepts nothing, and the
    // handler is not called for it.
    Report(SERVICE_START_PENDING, 0);
    EXPECT_EQ(FManager.ControlService("Chan", SERVICE_CONTROL_INTERROGATE).CurrentState, SERVICE_START_PENDING);
    EXPECT_TRUE(FReceived.empty());
}

TEST_F(ServiceChannelTest, AcceptedControlReachesTheHandlerAndRepliesTheNewStatus)
{
    Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
    EXPECT_EQ(FManager.ControlService("Chan", SERVICE_CONTROL_STOP).CurrentState, SERVICE_STOP_PENDING);
    EXPECT_THAT(FReceived, ElementsAre(SERVICE_CONTROL_STOP));

    FRefuseWith = ERROR_EXCEPTION_IN_SERVICE;
    // The first stop left the service stop pending with nothing accepted. Without going back to
    // running, the second stop would be refused before it reached the handler.
    Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
    EXPECT_EQ(CodeOf([&] { FManager.ControlService("Chan", SERVICE_CONTROL_STOP); }), ERROR_EXCEPTION_IN_SERVICE);
}

TEST_F(ServiceChannelTest, OneProcessServesANameAtATime)
{
    // The constructor itself raises the error, although both channels are in the same process and
    // the names differ in case.
    EXPECT_EQ(CodeOf([] { TServiceControlChannel("CHAN", nullptr); }), ERROR_SERVICE_ALREADY_RUNNING);
    FChannel.reset();
    // Succeeds only because the first channel was destroyed; an exception here would fail the
    // test.
    TServiceControlChannel again("Chan", nullptr);
}

TEST_F(ServiceChannelTest, EndedDispatcherLeavesItsExitCodeOrReadsAsCrashed)
{
    // The last status must outlive the channel, since the manager reads it after the dispatcher
    // has ended.
    Report(SERVICE_STOPPED, 0, ERROR_EXCEPTION_IN_SERVICE);
    FChannel.reset();
    TServiceStatus status = FManager.QueryServiceStatus("Chan");
    EXPECT_EQ(status.CurrentState, SERVICE_STOPPED);
    EXPECT_EQ(status.Win32ExitCode, ERROR_EXCEPTION_IN_SERVICE);
    EXPECT_EQ(CodeOf([&] { FManager.ControlService("Chan", SERVICE_CONTROL_STOP); }), ERROR_SERVICE_NOT_ACTIVE);

    // Gone while it said it was running: a crash.
    FChannel = std::make_unique<TServiceControlChannel>("Chan", nullptr);
    // The last word was running, so once the channel is gone the manager must report stopped with
    // an abort code rather than repeat the stale state.
    Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
    FChannel.reset();
    status = FManager.QueryServiceStatus("Chan");
    EXPECT_EQ(status.CurrentState, SERVICE_STOPPED);
    EXPECT_EQ(status.Win32ExitCode, ERROR_PROCESS_ABORTED);
}

TEST_F(ServiceChannelTest, DeleteWhileRunningMarksUntilStopped)
{
    Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
    FManager.DeleteService("Chan");
    // Deleting a running service only marks it: its configuration stays readable, but the name can
    // be neither deleted again nor reused.
    EXPECT_EQ(FManager.QueryServiceConfig("Chan").ServiceName, "Chan");
    EXPECT_EQ(CodeOf([&] { FManager.DeleteService("Chan"); }), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_EQ(CodeOf([&] { FManager.CreateService(Config("Chan")); }), ERROR_SERVICE_MARKED_FOR_DELETE);

    // The service reports its stop and its dispatcher ends; after that the marked entry is gone
    // from both queries and listing.
    Report(SERVICE_STOPPED, 0);
    FChannel.reset();
    EXPECT_EQ(CodeOf([&] { FManager.QueryServiceStatus("Chan"); }), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_TRUE(FManager.EnumServicesStatus().empty());
}

TEST_F(ServiceChannelTest, StopIsRefusedWhileADependentRuns)
{
    TServiceConfig dependent = Config("Dependent");
    dependent.Dependencies = {"Chan"};
    FManager.CreateService(dependent);
    // The same process can serve a second service as long as the name differs. The handler may be
    // null because no control is sent to this one.
    TServiceControlChannel dependentChannel("Dependent", nullptr);
    TServiceStatus running;
    running.CurrentState = SERVICE_RUNNING;
    running.ControlsAccepted = SERVICE_ACCEPT_STOP;
    dependentChannel.SetStatus(running);
    Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);

    // The service is running and accepts stop, so only the running dependent can be the reason for
    // the refusal, and the handler never hears of it.
    EXPECT_EQ(CodeOf([&] { FManager.ControlService("Chan", SERVICE_CONTROL_STOP); }), ERROR_DEPENDENT_SERVICES_RUNNING);
    EXPECT_TRUE(FReceived.empty());
}

TEST_F(ServiceDatabaseTest, StartOfProgramsThatDoNotServeFailsWithWindowsCodes)
{
    // Three ways to fail: a program that does not exist, one that exits at once, and one that
    // keeps running without ever connecting as a service.
    FManager.CreateService(Config("Missing", "/nonexistent/program"));
    FManager.CreateService(Config("Quits", "/bin/true"));
    FManager.CreateService(Config("Silent", "/bin/sleep 30"));
    // Far shorter than the 30 seconds of sleep, so the silent program runs into the timeout
    // instead of ending by itself.
    FManager.SetStartTimeout(std::chrono::milliseconds(300));

    EXPECT_EQ(CodeOf([&] { FManager.StartService("Missing"); }), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CodeOf([&] { FManager.StartService("Quits"); }), ERROR_PROCESS_ABORTED);
    EXPECT_EQ(CodeOf([&] { FManager.StartService("Silent"); }), ERROR_SERVICE_REQUEST_TIMEOUT);
    // The process that never reached its dispatcher is ended, as Windows ends it.
    EXPECT_TRUE(WaitFor([&] { return FEnvironment.Processes().empty(); }));
}

} // namespace
