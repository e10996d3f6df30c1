#include <chrono>
#include <optional>
#include <ostream>

#include <gtest/gtest.h>

#include "Generics/ServiceManager.h"
#include "platform/registry/Registry.h"
#include "tests/Generics/ServiceFixture.h"
#include "tests/support/ErrorOf.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class ServiceInfoControl : public ServiceFixture
{
};

// The raw state is read right after each call without polling, so a wait that returned too early
// would show up as a pending state.
TEST_F(ServiceInfoControl, StartAndStopWithWaitingReturnInTheNewState)
{
    Register("Tovrin_Service", Quick);
    TServiceInfo& service = Listed("Tovrin_Service");

    service.ServiceStart(true);
    EXPECT_EQ(CurrentState("Tovrin_Service"), SERVICE_RUNNING);
    EXPECT_EQ(service.State(), TServiceState::ssRunning); // the status the wait read last is kept
    EXPECT_EQ(service.Accepts(),
              (TServiceAccepts{TServiceAccept::saStop, TServiceAccept::saPauseContinue, TServiceAccept::saShutdown}));

    service.ServiceStop(true);
    EXPECT_EQ(CurrentState("Tovrin_Service"), SERVICE_STOPPED);
    EXPECT_EQ(service.State(), TServiceState::ssStopped);
}

TEST_F(ServiceInfoControl, WaitingFollowsAMovingCheckpointPastManyWaitHints)
{
    // Eight steps of 100 ms against a hint of 400 ms: the start outlasts the hint, but each hint sees progress.
    Register("Slow", "--start-steps 8 --step-ms 100 --wait-hint 400");
    TServiceInfo& service = Listed("Slow");

    const auto started = steady_clock::now();
    service.ServiceStart(true);
    // The service sleeps eight times 100 ms, about 800 ms in all and twice its hint. The bound of
    // 700 ms leaves one step of slack and still lies well past 400 ms, so a wait limited to a
    // single hint would fail.
    EXPECT_GE(steady_clock::now() - started, milliseconds(700));
    EXPECT_EQ(CurrentState("Slow"), SERVICE_RUNNING);
}

struct TFrozenCase
{
    const char* Name;
    std::uint32_t WaitHint;
    milliseconds Waited; // the one wait before giving up
    milliseconds Within; // less than a second wait
};

// GoogleTest finds this overload by argument lookup and prints the case name instead of the bytes
// of the struct.
void PrintTo(const TFrozenCase& testCase, std::ostream* out)
{
    *out << testCase.Name;
}

class ServiceInfoFrozenStart : public ServiceFixture, public ::testing::WithParamInterface<TFrozenCase>
{
};

// The frozen service reports checkpoint 1 and then nothing more. With a hint of 300 the call must
// give up between 300 and 5000 ms, so the five second default is not applied when a hint exists.
// With a hint of 0 it must give up between 5000 and 10000 ms.
TEST_P(ServiceInfoFrozenStart, GivesUpAfterOneWaitHintWithoutProgress)
{
    Register("Frozen", "--frozen --wait-hint " + std::to_string(GetParam().WaitHint));
    TServiceInfo& service = Listed("Frozen");

    const auto started = steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { service.ServiceStart(true); }), "Service did not react within timeframe given");
    const auto waited = steady_clock::now() - started;
    EXPECT_GE(waited, GetParam().Waited);
    EXPECT_LT(waited, GetParam().Within);
    // Giving up ends only the wait; the service itself is left start pending.
    EXPECT_EQ(CurrentState("Frozen"), SERVICE_START_PENDING);
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceInfoFrozenStart,
                         ::testing::Values(TFrozenCase{"ShortHint", 300, milliseconds(300), milliseconds(5000)},
                                           TFrozenCase{"NoHintMeansFiveSeconds", 0, milliseconds(5000),
                                                       milliseconds(10000)}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

TEST_F(ServiceInfoControl, StartWithoutWaitingReturnsWhileStillPending)
{
    Register("Frozen", "--frozen --wait-hint 300");
    TServiceInfo& service = Listed("Frozen");

    service.ServiceStart(false);
    EXPECT_EQ(service.State(), TServiceState::ssStopped); // not live: still the listing's status
    service.SetLive(true);
    EXPECT_EQ(service.State(), TServiceState::ssStartPending);
}

TEST_F(ServiceInfoControl, StopThatTheListedStatusDoesNotAcceptSendsNothing)
{
    Register("Stubborn", Quick + " --refuse-stop");
    FControl.StartService("Stubborn");
    ASSERT_TRUE(Reaches("Stubborn", SERVICE_RUNNING));
    // The listing is taken once the service runs, because a running status that lacks stop is what
    // makes the call refuse.
    TServiceInfo& service = Listed("Stubborn");

    EXPECT_EQ(ErrorOf([&] { service.ServiceStop(true); }), "Service cannot be Stopped");
    // The controlled service reports stop pending when it receives a stop, before it replies, so a
    // state still running shows that nothing was sent.
    EXPECT_EQ(CurrentState("Stubborn"), SERVICE_RUNNING);
}

TEST_F(ServiceInfoControl, PauseAndContinueWithWaiting)
{
    Register("Pausing", Quick);
    TServiceInfo& service = Listed("Pausing");
    service.ServiceStart(true);

    // Pause is judged on the status the start's wait read last, since the listing was taken while
    // the service was stopped and accepted no control.
    service.ServicePause(true);
    EXPECT_EQ(CurrentState("Pausing"), SERVICE_PAUSED);
    EXPECT_EQ(service.State(), TServiceState::ssPaused);
    service.ServiceContinue(true);
    EXPECT_EQ(CurrentState("Pausing"), SERVICE_RUNNING);
}

TEST_F(ServiceInfoControl, PauseAndContinueThatAreNotAcceptedAreRefused)
{
    Register("NoPause", Quick + " --no-pause");
    TServiceInfo& service = Listed("NoPause");
    service.ServiceStart(true);

    EXPECT_EQ(ErrorOf([&] { service.ServicePause(true); }), "Service cannot be paused");
    // One accept flag covers pause and continue, so the --no-pause switch takes both away
    // together.
    EXPECT_EQ(ErrorOf([&] { service.ServiceContinue(true); }), "Service cannot be continued");
    EXPECT_EQ(CurrentState("NoPause"), SERVICE_RUNNING);
}

TEST_F(ServiceInfoControl, SystemErrorsCarryTheWindowsCodeAndText)
{
    Register("Tovrin_Service", Quick);
    TServiceInfo& service = Listed("Tovrin_Service");
    service.ServiceStart(true);

    try {
        service.ServiceStart(true);
        FAIL() << "a second start succeeded";
    } catch (const EServiceError& e) {
        EXPECT_EQ(e.Code(), ERROR_SERVICE_ALREADY_RUNNING);
        EXPECT_STREQ(e.what(), "System Error.  Code: 1056.\r\nAn instance of the service is already running.");
    }

    service.ServiceStop(true);
    FControl.DeleteService("Tovrin_Service");
    // Without live mode State would return the stopped status kept from the stop, and the deletion
    // would go unnoticed.
    service.SetLive(true);
    EXPECT_EQ(ErrorOf([&] { service.State(); }),
              "System Error.  Code: 1060.\r\nThe specified service does not exist as an installed service.");
}

// How far the service is brought through FControl before it is listed. Starting means the start
// was requested but not waited for.
enum class TSetup
{
    Stopped,
    Starting,
    Running,
    Paused
};

// A starting situation, the state asked of SetState, and what must hold afterwards: Final is the
// raw state read through FControl, and Error is the exception text, or "no error" when nothing is
// thrown.
struct TStateCase
{
    const char* Name;
    std::string Options;
    TSetup Setup;
    TServiceState Requested;
    std::uint32_t Final;
    std::string Error;
};

void PrintTo(const TStateCase& testCase, std::ostream* out)
{
    *out << testCase.Name;
}

class ServiceInfoSetState : public ServiceFixture, public ::testing::WithParamInterface<TStateCase>
{
};

TEST_P(ServiceInfoSetState, BringsTheServiceThere)
{
    const TStateCase& c = GetParam();
    Register("Target", c.Options);
    if (c.Setup != TSetup::Stopped) {
        FControl.StartService("Target");
    }
    if (c.Setup == TSetup::Running || c.Setup == TSetup::Paused) {
        ASSERT_TRUE(Reaches("Target", SERVICE_RUNNING));
    }
    if (c.Setup == TSetup::Paused) {
        FControl.ControlService("Target", SERVICE_CONTROL_PAUSE);
        ASSERT_TRUE(Reaches("Target", SERVICE_PAUSED));
    }
    // Listing comes last so that the entry keeps the status the setup produced. In a Starting case
    // that is start pending, as nothing waited for the start.
    TServiceInfo& service = Listed("Target");

    EXPECT_EQ(ErrorOf([&] { service.SetState(c.Requested); }), c.Error);
    EXPECT_EQ(CurrentState("Target"), c.Final);
}

const std::string Transitional = "Cannot set a transitional state in TServiceInfo.";
// A start of five 100 ms steps: still pending when listed right after the start request.
const std::string Starting = "--start-steps 5 --step-ms 100 --wait-hint 400";

// Going from stopped to paused takes a start and then a pause; with --no-pause the pause is
// refused and the service is found stopped, not left running. In the last case the service already
// runs when the stop pending request has been refused, so the pending start was waited for before
// the requested state was rejected.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceInfoSetState,
    ::testing::Values(
        TStateCase{"StoppedToRunning", Quick, TSetup::Stopped, TServiceState::ssRunning, SERVICE_RUNNING, "no error"},
        TStateCase{"RunningToStopped", Quick, TSetup::Running, TServiceState::ssStopped, SERVICE_STOPPED, "no error"},
        TStateCase{"RunningToPaused", Quick, TSetup::Running, TServiceState::ssPaused, SERVICE_PAUSED, "no error"},
        TStateCase{"PausedToRunning", Quick, TSetup::Paused, TServiceState::ssRunning, SERVICE_RUNNING, "no error"},
        TStateCase{"PausedToStopped", Quick, TSetup::Paused, TServiceState::ssStopped, SERVICE_STOPPED, "no error"},
        TStateCase{"StoppedToPaused", Quick, TSetup::Stopped, TServiceState::ssPaused, SERVICE_PAUSED, "no error"},
        TStateCase{"StoppedToPausedWithoutPauseEndsStopped", Quick + " --no-pause", TSetup::Stopped,
                   TServiceState::ssPaused, SERVICE_STOPPED, "Service cannot be paused"},
        TStateCase{"RunningStaysRunning", Quick, TSetup::Running, TServiceState::ssRunning, SERVICE_RUNNING,
                   "no error"},
        TStateCase{"StartPendingIsFinishedFirst", Starting, TSetup::Starting, TServiceState::ssRunning, SERVICE_RUNNING,
                   "no error"},
        TStateCase{"StartPendingFinishedThenStopped", Starting, TSetup::Starting, TServiceState::ssStopped,
                   SERVICE_STOPPED, "no error"},
        TStateCase{"PendingStateRequested", Quick, TSetup::Stopped, TServiceState::ssStartPending, SERVICE_STOPPED,
                   Transitional},
        TStateCase{"PendingStateRequestedAfterTheStartFinished", Starting, TSetup::Starting,
                   TServiceState::ssStopPending, SERVICE_RUNNING, Transitional}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

struct TStartTypeCase
{
    const char* Name;
    bool AllowLocking;
    TServiceStartup Requested;
    bool LockedElsewhere;
    std::uint32_t Final;
    std::string Error;
};

void PrintTo(const TStartTypeCase& testCase, std::ostream* out)
{
    *out << testCase.Name;
}

class ServiceInfoStartType : public ServiceFixture, public ::testing::WithParamInterface<TStartTypeCase>
{
};

TEST_P(ServiceInfoStartType, ChangesOnlyUnderTheDatabaseLock)
{
    const TStartTypeCase& c = GetParam();
    Register("Target", Quick); // registered to start on demand
    // Locking must be permitted before Listed activates the manager, which refuses the change from
    // then on.
    FManager.SetAllowLocking(c.AllowLocking);
    TServiceInfo& service = Listed("Target");
    std::unique_ptr<TServiceDatabaseLock> otherLock = c.LockedElsewhere ? FControl.LockServiceDatabase() : nullptr;

    EXPECT_EQ(ErrorOf([&] { service.SetStartType(c.Requested); }), c.Error);
    EXPECT_EQ(FControl.QueryServiceConfig("Target").StartType, c.Final);
    // The test's own lock has to go first, or the attempt below would fail with error 1055 and say
    // nothing about the manager.
    otherLock.reset();
    // Whatever happened, the manager holds no lock afterwards.
    EXPECT_EQ(ErrorOf([&] { FControl.LockServiceDatabase(); }), "no error");
}

// Asking for the present value succeeds without permission and while the lock is held elsewhere,
// so that path takes no lock. A different value needs both the permission and a free database;
// when either is missing, the stored type stays on demand.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceInfoStartType,
    ::testing::Values(
        TStartTypeCase{"SameValueWithoutLocking", false, TServiceStartup::ssManual, false, SERVICE_DEMAND_START,
                       "no error"},
        TStartTypeCase{"SameValueTakesNoLock", true, TServiceStartup::ssManual, true, SERVICE_DEMAND_START, "no error"},
        TStartTypeCase{"OtherValueWithoutLocking", false, TServiceStartup::ssAutomatic, false, SERVICE_DEMAND_START,
                       "Locking of the service manager not allowed!"},
        TStartTypeCase{"OtherValueWithLocking", true, TServiceStartup::ssDisabled, false, SERVICE_DISABLED, "no error"},
        TStartTypeCase{"OtherValueWhileLockedElsewhere", true, TServiceStartup::ssAutomatic, true, SERVICE_DEMAND_START,
                       "System Error.  Code: 1055.\r\nThe service database is locked."}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

TEST_F(ServiceInfoControl, ConfigurationIsReadOnceUnlessLive)
{
    Register("Target", Quick);
    TServiceInfo& service = Listed("Target");

    // This first read fixes the kept configuration; the change made behind the entry below stays
    // unseen until live mode reads again.
    EXPECT_EQ(service.StartType(), TServiceStartup::ssManual);
    EXPECT_TRUE(service.OwnProcess());
    EXPECT_FALSE(service.Interactive());
    EXPECT_EQ(service.BinaryPath(), "\"" + std::string(TOVRIN_CONTROLLED_SERVICE) + "\" " + Quick);

    FControl.ChangeServiceStartType("Target", SERVICE_AUTO_START);
    EXPECT_EQ(service.StartType(), TServiceStartup::ssManual);
    service.SetLive(true);
    EXPECT_EQ(service.StartType(), TServiceStartup::ssAutomatic);
}

TEST_F(ServiceInfoControl, BootOrSystemStartTypeIsUnknown)
{
    Register("Driver", Quick);
    TRegistry store;
    ASSERT_TRUE(store.OpenKey("SYSTEM\\CurrentControlSet\\Services\\Driver", false));
    // Written straight into the store before the entry first reads its configuration. The value
    // gives an error there and is not replaced by a startup kind the enum does have.
    store.WriteInteger("Start", 1); // system start: only drivers start so
    store.CloseKey();

    EXPECT_EQ(ErrorOf([&] { Listed("Driver").StartType(); }), "Service Start Type unknown");
}

TEST_F(ServiceInfoControl, DependentsAreEntriesOfTheList)
{
    Register("Base", Quick);
    Register("Middle", Quick, {"Base"});
    // The dependency is spelled in lower case and must still lead to Middle, as service names
    // ignore case.
    Register("Top", Quick, {"middle"});
    Register("Alone", Quick);
    TServiceInfo& base = Listed("Base");

    // Top counts although it depends on Base only through Middle.
    ASSERT_EQ(base.DependentCount(), 2);
    // Those that must stop first come first.
    EXPECT_EQ(base.Dependents(0), FManager.ServiceByName("Top"));
    EXPECT_EQ(base.Dependents(1), FManager.ServiceByName("Middle"));
    EXPECT_EQ(ErrorOf([&] { base.Dependents(2); }), "Index out of bounds");
    EXPECT_EQ(ErrorOf([&] { base.Dependents(-1); }), "Index out of bounds");
    EXPECT_EQ(FManager.ServiceByName("Alone")->DependentCount(), 0);

    // A dependent registered after the listing is not an entry of it.
    Register("Later", Quick, {"Top"});
    // Top has not been asked for its dependents before, so this call queries them now, gets Later
    // and finds no entry for it.
    EXPECT_EQ(ErrorOf([&] { FManager.ServiceByName("Top")->DependentCount(); }), "Service not found");
}

TEST_F(ServiceInfoControl, NoDependentsFoundAreSearchedForAgain)
{
    Register("Base", Quick);
    Register("Other", Quick);
    TServiceInfo& base = Listed("Base");
    ASSERT_EQ(base.DependentCount(), 0);

    // A listed service made dependent on it since: the next question finds it.
    FControl.DeleteService("Other");
    Register("Other", Quick, {"Base"});
    ASSERT_EQ(base.DependentCount(), 1);
    EXPECT_EQ(base.Dependents(0), FManager.ServiceByName("Other"));

    // Once some were found they are kept.
    FControl.DeleteService("Other");
    Register("Other", Quick);
    EXPECT_EQ(base.DependentCount(), 1);
}

} // namespace
