#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <ostream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Generics/ServiceManager.h"
#include "platform/system/System.h"
#include "tests/Generics/ServiceFixture.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/ProgramRun.h"

namespace {

namespace fs = std::filesystem;

class ServiceManagerListing : public ServiceFixture
{
};

TEST_F(ServiceManagerListing, FindsListedServicesByPositionAndByNameWithoutCase)
{
    Register("Tovrin_Service", Quick);
    Register("Other", Quick);
    FManager.SetActive(true);

    ASSERT_EQ(FManager.ServiceCount(), 2);
    TServiceInfo* service = FManager.ServiceByName("tovrin_SERVICE");
    EXPECT_EQ(service->ServiceName(), "Tovrin_Service");
    EXPECT_EQ(service->DisplayName(), "Tovrin_Service display");
    EXPECT_EQ(FManager.Services(service->Index()), service);
    EXPECT_EQ(service->State(), TServiceState::ssStopped);

    // Case is ignored but the whole name must match, so the name without its last letter is not
    // found. With two entries the valid positions are 0 and 1.
    EXPECT_EQ(ErrorOf([&] { FManager.ServiceByName("Tovrin_Servic"); }), "Service not found");
    EXPECT_EQ(ErrorOf([&] { FManager.Services(2); }), "Index out of bounds");
    EXPECT_EQ(ErrorOf([&] { FManager.Services(-1); }), "Index out of bounds");
}

TEST_F(ServiceManagerListing, ActivatingTwiceListsOnceAndRebuildingListsAnew)
{
    Register("First", Quick);
    FManager.SetActive(true);
    TServiceInfo* first = FManager.ServiceByName("First");

    Register("Second", Quick);
    FManager.SetActive(true);
    EXPECT_EQ(FManager.ServiceCount(), 1);
    // The same pointer shows that the second activation kept the existing entries and did not list
    // again.
    EXPECT_EQ(FManager.ServiceByName("First"), first);

    FManager.RebuildServicesList();
    EXPECT_EQ(FManager.ServiceCount(), 2);
    EXPECT_EQ(FManager.ServiceByName("Second")->ServiceName(), "Second");

    // Deactivating empties the list, and a rebuild is then refused instead of activating the
    // manager.
    FManager.SetActive(false);
    EXPECT_EQ(FManager.ServiceCount(), 0);
    EXPECT_EQ(ErrorOf([&] { FManager.RebuildServicesList(); }), "BuildServicesList only works when active");
}

TEST_F(ServiceManagerListing, ListedStatusIsKeptUntilTheServiceIsLive)
{
    Register("Target", Quick);
    FManager.SetActive(true);
    TServiceInfo* service = FManager.ServiceByName("Target");
    FControl.StartService("Target");
    ASSERT_TRUE(Reaches("Target", SERVICE_RUNNING));

    EXPECT_EQ(service->State(), TServiceState::ssStopped);
    // A stopped service reports no accepted controls, so the kept status yields an empty set
    // although the service now runs.
    EXPECT_TRUE(service->Accepts().empty());
    service->SetLive(true);
    EXPECT_EQ(service->State(), TServiceState::ssRunning);
    EXPECT_EQ(service->Accepts().count(TServiceAccept::saStop), 1u);
}

TEST_F(ServiceManagerListing, MachineAndLockingAreFixedWhileActive)
{
    FManager.SetActive(true);
    EXPECT_EQ(ErrorOf([&] { FManager.SetMachineName("elsewhere"); }), "Cannot change machine name while active");
    EXPECT_EQ(ErrorOf([&] { FManager.SetAllowLocking(true); }), "Cannot change allow locking while active");
    // The refused calls leave both settings at their defaults.
    EXPECT_EQ(FManager.MachineName(), "");
    EXPECT_FALSE(FManager.AllowLocking());
}

struct TMachineCase
{
    const char* Name;
    std::string Machine;
    std::string Error;
};

void PrintTo(const TMachineCase& testCase, std::ostream* out)
{
    *out << testCase.Name;
}

class ServiceManagerMachine : public ServiceFixture, public ::testing::WithParamInterface<TMachineCase>
{
};

TEST_P(ServiceManagerMachine, OnlyThisMachineIsReached)
{
    // An unreachable name is accepted here and fails only on activation, which leaves the manager
    // inactive.
    FManager.SetMachineName(GetParam().Machine);
    EXPECT_EQ(ErrorOf([&] { FManager.SetActive(true); }), GetParam().Error);
    EXPECT_EQ(FManager.Active(), GetParam().Error == "no error");
}

std::string HostName()
{
    // The array is zeroed and one byte is held back, so even a name cut to 255 characters ends in
    // a null.
    char host[256] = {};
    ::gethostname(host, sizeof(host) - 1);
    return host;
}

const std::string Unreachable = "System Error.  Code: 1722.\r\nThe RPC server is unavailable.";

// A leading double backslash is allowed before the machine's own name, but the prefix alone is not
// taken for the empty name and counts as unreachable.
INSTANTIATE_TEST_SUITE_P(Cases, ServiceManagerMachine,
                         ::testing::Values(TMachineCase{"Empty", "", "no error"},
                                           TMachineCase{"OwnName", HostName(), "no error"},
                                           TMachineCase{"OwnNameAsUnc", "\\\\" + HostName(), "no error"},
                                           TMachineCase{"Localhost", "LOCALHOST", "no error"},
                                           TMachineCase{"OtherMachine", "other-machine.invalid", Unreachable},
                                           TMachineCase{"OtherMachineAsUnc", "\\\\other", Unreachable},
                                           TMachineCase{"UncPrefixOnly", "\\\\", Unreachable}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

/// The sc tool of the build, beside which the tests do not run.
const std::string Sc = std::string(TOVRIN_BIN_DIR) + "/sc";
const std::string DisplayName = "Tessaline-BS2 - Tickets Service - Biostar2";

class ServiceManagerCreate : public ServiceFixture
{
protected:
    // Tests that need a waiting or absent tool replace this path in their body.
    void SetUp() override { FManager.SetScProgram(Sc); }

    /// A stand-in sc that runs until the file "go" appears beside it, and leaves "ended" there when it ends.
    std::string WaitingSc()
    {
        const fs::path program = Waiting() / "sc";
        fs::create_directories(Waiting());
        // The script polls for the go file every 10 ms and ignores its arguments, so it serves for
        // create and delete alike. The unnamed stream closes at the end of this statement, so the
        // file is complete before it is made executable and run.
        std::ofstream(program) << "#!/bin/sh\nhere=$(dirname \"$0\")\n"
                                  "while [ ! -e \"$here/go\" ]; do sleep 0.01; done\n"
                                  ": > \"$here/ended\"\n";
        fs::permissions(program, fs::perms::owner_all);
        return program.string();
    }

    fs::path Waiting() const { return FEnvironment.Dir() / "waiting"; }

    void LetScEnd() const { std::ofstream(Waiting() / "go"); }

    /// Ends a stand-in sc that a call stopped waiting for, so that it does not outlive the test.
    void EndSc() const
    {
        LetScEnd();
        EXPECT_TRUE(WaitFor([this] { return fs::exists(Waiting() / "ended"); }));
    }
};

TEST_F(ServiceManagerCreate, CreateRegistersTheServiceAsScCreateDoes)
{
    // The same program path goes through the manager and directly through sc, and the stored
    // configurations are compared. The reference gets a suffix on its display name because Windows
    // rejects one already in use. The program file need not exist, since nothing here starts it.
    const std::string program = (FEnvironment.Dir() / "my programs" / "Tovrin").string();
    FManager.CreateService({}, "Tovrin_Service", DisplayName, program);
    const TProgramRun reference = RunProgram(
        Sc, {"create", "Reference", "binPath=", program, "start=", "auto", "DisplayName=", DisplayName + " 2"});
    ASSERT_EQ(reference.ExitCode, 0) << reference.Out;

    const TServiceConfig created = FControl.QueryServiceConfig("Tovrin_Service");
    const TServiceConfig expected = FControl.QueryServiceConfig("Reference");
    EXPECT_EQ(created.BinaryPathName, program);
    EXPECT_EQ(created.BinaryPathName, expected.BinaryPathName);
    EXPECT_EQ(created.DisplayName, DisplayName);
    EXPECT_EQ(created.StartType, SERVICE_AUTO_START);
    EXPECT_EQ(created.ServiceType, expected.ServiceType);
    EXPECT_EQ(created.ErrorControl, expected.ErrorControl);
    EXPECT_EQ(created.ServiceStartName, expected.ServiceStartName);

    FManager.SetActive(true);
    EXPECT_EQ(FManager.ServiceByName("tovrin_service")->DisplayName(), DisplayName);
    FManager.DeleteService({}, "Tovrin_Service");
    // The list is a snapshot, so the deletion shows only after a rebuild.
    FManager.RebuildServicesList();
    EXPECT_EQ(ErrorOf([&] { FManager.ServiceByName("Tovrin_Service"); }), "Service not found");
}

TEST_F(ServiceManagerCreate, CreatedServiceStartsAndStopsFromAFolderWithBlanks)
{
    const fs::path program = FEnvironment.Dir() / "my programs" / "Tovrin";
    fs::create_directories(program.parent_path());
    // The controlled service is copied to the path with a blank because this service is really
    // started. No switches are passed, so it runs with its own defaults of one 50 ms step and a
    // 1000 ms hint.
    fs::copy_file(TOVRIN_CONTROLLED_SERVICE, program);
    FManager.CreateService({}, "Tovrin_Service", DisplayName, program.string());
    FManager.SetActive(true);
    TServiceInfo* service = FManager.ServiceByName("Tovrin_Service");

    service->ServiceStart(true);
    EXPECT_EQ(CurrentState("Tovrin_Service"), SERVICE_RUNNING);
    service->ServiceStop(true);
    EXPECT_EQ(CurrentState("Tovrin_Service"), SERVICE_STOPPED);
}

TEST_F(ServiceManagerCreate, DisplayNameIsNeverRunAsACommand)
{
    const fs::path marker = FEnvironment.Dir() / "ran";
    // A shell would run touch after the semicolon, and the $(...) part would run even inside
    // double quotes. The text stored unchanged and the absent marker file show that neither was
    // executed.
    const std::string display = "Tickets; touch " + marker.string() + " $(touch " + marker.string() + ")";
    FManager.CreateService({}, "Tovrin_Service", display, "/opt/tovrin/Tovrin");

    EXPECT_EQ(FControl.QueryServiceConfig("Tovrin_Service").DisplayName, display);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ServiceManagerCreate, ScThatCannotBeStartedCreatesNothingAndReportsNothing)
{
    EXPECT_EQ(TServiceManager().ScProgram(), fs::path(ProgramFile()).parent_path() / "sc");
    FManager.SetScProgram((FEnvironment.Dir() / "nowhere" / "sc").string());

    // A missing tool raises no error in either call, so a caller learns of it only by querying the
    // service.
    EXPECT_EQ(ErrorOf([&] { FManager.CreateService({}, "Tovrin_Service", DisplayName, "/opt/tovrin/Tovrin"); }),
              "no error");
    EXPECT_EQ(ErrorOf([&] { FControl.QueryServiceConfig("Tovrin_Service"); }),
              WindowsErrorText(ERROR_SERVICE_DOES_NOT_EXIST));
    EXPECT_EQ(ErrorOf([&] { FManager.DeleteService({}, "Tovrin_Service"); }), "no error");
}

TEST_F(ServiceManagerCreate, OnTheUiThreadPendingEventsAreHandledWhileScRuns)
{
    FManager.SetScProgram(WaitingSc());
    int turns = 0;
    TApplicationHooks application;
    application.UiThread = std::this_thread::get_id();
    // The tool ends only once the loop has turned a few times during the wait.
    application.ProcessMessages = [&] {
        // Only the third turn creates the go file. If the wait did not call ProcessMessages, the
        // script would never end and CreateService would not return.
        if (++turns == 3) {
            LetScEnd();
        }
    };

    FManager.CreateService(application, "Tovrin_Service", DisplayName, "/opt/tovrin/Tovrin");
    EXPECT_GE(turns, 3);
    // The script writes this file last, so the call did wait until the tool was done.
    EXPECT_TRUE(fs::exists(Waiting() / "ended"));
}

TEST_F(ServiceManagerCreate, OffTheUiThreadTheWaitBlocksWithoutHandlingEvents)
{
    // UiThread names the test thread while the call runs on the worker, so the hook must stay
    // unused. The counter is atomic because a mistaken call would come from the worker.
    std::atomic<int> turns{0};
    TApplicationHooks application;
    application.UiThread = std::this_thread::get_id();
    application.ProcessMessages = [&] { ++turns; };

    std::thread worker([&] {
        TServiceManager manager;
        manager.SetScProgram(Sc);
        manager.CreateService(application, "Tovrin_Service", DisplayName, "/opt/tovrin/Tovrin");
    });
    worker.join();
    EXPECT_EQ(turns, 0);
    EXPECT_EQ(FControl.QueryServiceConfig("Tovrin_Service").DisplayName, DisplayName);
}

TEST_F(ServiceManagerCreate, ATerminatingApplicationStopsTheWaitOnAnyThread)
{
    const struct
    {
        const char* Name;
        bool OnUiThread;
    } cases[] = {{"UI thread", true}, {"worker thread", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Waiting());
        TApplicationHooks application;
        application.UiThread = std::this_thread::get_id();
        application.Terminated = [] { return true; };
        std::atomic<bool> returned{false};
        auto create = [&, sc = WaitingSc()] {
            TServiceManager manager;
            manager.SetScProgram(sc);
            manager.CreateService(application, "Tovrin_Service", DisplayName, "/opt/tovrin/Tovrin");
            returned = true;
        };
        std::thread worker;
        if (c.OnUiThread)
            create();
        else
            worker = std::thread(create);
        EXPECT_TRUE(WaitFor([&] { return returned.load(); })) << "the wait went on";
        EXPECT_FALSE(fs::exists(Waiting() / "ended")) << "the tool was still running";
        EndSc();
        if (worker.joinable())
            worker.join();
    }
}

struct TFailureCase
{
    const char* Name;
    // Holding the call as a function lets one test body cover create and delete with the same
    // failing hook.
    std::function<void(TServiceManager&, const TApplicationHooks&)> Call;
    std::string Error;
};

void PrintTo(const TFailureCase& testCase, std::ostream* out)
{
    *out << testCase.Name;
}

class ServiceManagerScFailure : public ServiceManagerCreate, public ::testing::WithParamInterface<TFailureCase>
{
};

TEST_P(ServiceManagerScFailure, ErrorsWhileWaitingGetTheirPrefix)
{
    FManager.SetScProgram(WaitingSc());
    TApplicationHooks application;
    application.UiThread = std::this_thread::get_id();
    // The exception breaks off the wait while the script still runs, which is why EndSc follows.
    // Its text must survive behind the prefix of the operation.
    application.ProcessMessages = [] { throw std::runtime_error("handler failed"); };

    EXPECT_EQ(ErrorOf([&] { GetParam().Call(FManager, application); }), GetParam().Error);
    EndSc();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceManagerScFailure,
    ::testing::Values(TFailureCase{"Create",
                                   [](TServiceManager& manager, const TApplicationHooks& application) {
                                       manager.CreateService(application, "Tovrin_Service", DisplayName, "/x");
                                   },
                                   "ERROR Creating Service !\r\nhandler failed"},
                      TFailureCase{"Delete",
                                   [](TServiceManager& manager, const TApplicationHooks& application) {
                                       // No service of this name was registered, but the script
                                       // does not look at it, so the delete still reaches the
                                       // wait.
                                       manager.DeleteService(application, "Tovrin_Service");
                                   },
                                   "ERROR Deleting Service !\r\nhandler failed"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

} // namespace
