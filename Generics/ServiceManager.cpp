#include "Generics/ServiceManager.h"

#include <chrono>
#include <optional>
#include <stdexcept>

#include "platform/system/System.h"

namespace {

/// The operating system's error as the program shows it: its code and the system's text.
[[noreturn]] void RaiseOSError(std::uint32_t code)
{
    throw EServiceError(code, "System Error.  Code: " + std::to_string(code) + ".\r\n" + WindowsErrorText(code));
}

// Runs one system call and passes its result through. An EServiceError is raised again with the
// same code but the program's own wording, so code 5 starts with "System Error.  Code: 5."; other
// exceptions pass unchanged.
template <class TCall> auto OSCall(TCall call) -> decltype(call())
{
    try {
        return call();
    } catch (const EServiceError& e) {
        RaiseOSError(e.Code());
    }
}

std::string UpperAZ(std::string text)
{
    for (char& c : text) {
        // Only the 26 ASCII letters change, whatever the locale; other bytes, such as those of
        // accented letters, must match exactly.
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

/// Runs `release` when the scope ends, also by an error.
template <class TRelease> class TFinally
{
public:
    explicit TFinally(TRelease release) : FRelease(std::move(release)) {}
    // `release` must not raise: an exception leaving a destructor ends the program. Copying is
    // deleted so that the release runs once.
    ~TFinally() { FRelease(); }
    TFinally(const TFinally&) = delete;
    TFinally& operator=(const TFinally&) = delete;

private:
    TRelease FRelease;
};

std::string DefaultScProgram()
{
    try {
        const std::string program = ProgramFile();
        // "/opt/app/main" gives "/opt/app/sc". Without a slash rfind yields npos, npos + 1 wraps
        // to 0, and the result is plain "sc".
        return program.substr(0, program.rfind('/') + 1) + "sc";
    } catch (const EServiceError&) {
        return "sc"; // not a path: it cannot be started, as when sc.exe is missing
    }
}

} // namespace

TServiceManager::TServiceManager() : FScProgram(DefaultScProgram()) {}

TServiceManager::~TServiceManager()
{
    try {
        SetActive(false);
    } catch (...) {
        // Releasing a lock or a connection cannot fail here in a way a destructor could report.
    }
}

void TServiceManager::SetActive(bool active)
{
    // Activating twice is a no-op and does not refresh the list; that takes RebuildServicesList.
    if (active == Active()) {
        return;
    }
    if (!active) {
        // Taken down in the reverse order of the build-up: the entries that use the connection,
        // the lock taken through it, then the connection itself.
        ClearServices();
        UnlockDatabase();
        FManager.reset();
        return;
    }
    if (OSCall([] { return GetVersionEx(); }).PlatformId != VER_PLATFORM_WIN32_NT) {
        throw std::runtime_error("This program only works on Windows NT, 2000 or XP");
    }
    // The rights (connect, enumerate, lock) are not checked here: the store decides what the caller may do.
    FManager = OSCall([this] { return std::make_unique<TServiceControlManager>(FMachineName); });
    // Has to follow the assignment of FManager, because the rebuild refuses to run while Active()
    // is false.
    RebuildServicesList();
}

void TServiceManager::SetMachineName(const std::string& machineName)
{
    // The name is read only when the connection is made, so a change while active would no longer
    // describe the open connection.
    if (Active()) {
        throw std::runtime_error("Cannot change machine name while active");
    }
    FMachineName = machineName;
}

void TServiceManager::SetAllowLocking(bool allowLocking)
{
    if (Active()) {
        throw std::runtime_error("Cannot change allow locking while active");
    }
    FAllowLocking = allowLocking;
}

void TServiceManager::RebuildServicesList()
{
    if (!Active()) {
        throw std::runtime_error("BuildServicesList only works when active");
    }
    // Cleared before the query, so a failing enumeration leaves an empty list rather than old
    // entries. Pointers obtained earlier, including those in the entries' FDependents, end here.
    ClearServices();
    const auto entries = OSCall([this] { return FManager->EnumServicesStatus(); });
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // A plain `new` because the constructor is private and open to this friend class but not
        // to make_unique. Each entry lives on the heap, so its address holds while the vector
        // grows.
        FServices.push_back(std::unique_ptr<TServiceInfo>(new TServiceInfo(*this, static_cast<int>(i), entries[i])));
    }
}

TServiceInfo* TServiceManager::GetService(int index) const
{
    // The sign is tested before the cast to size_t, which would turn -1 into a huge position.
    if (index < 0 || index >= ServiceCount()) {
        throw std::runtime_error("Index out of bounds");
    }
    return FServices[static_cast<std::size_t>(index)].get();
}

TServiceInfo* TServiceManager::GetServiceByName(const std::string& name) const
{
    const std::string wanted = UpperAZ(name);
    for (const auto& service : FServices) {
        if (UpperAZ(service->ServiceName()) == wanted) {
            return service.get();
        }
    }
    throw std::runtime_error("Service not found");
}

void TServiceManager::ClearServices()
{
    FServices.clear();
}

void TServiceManager::LockDatabase()
{
    if (!FAllowLocking) {
        throw std::runtime_error("Locking of the service manager not allowed!");
    }
    // Needs an active manager, since FManager is used unchecked. The lock stays in FLock until
    // UnlockDatabase or deactivation, so a caller pairs the two calls, as SetStartType does with
    // TFinally.
    FLock = OSCall([this] { return FManager->LockServiceDatabase(); });
}

void TServiceManager::UnlockDatabase()
{
    FLock.reset();
}

void TServiceManager::CreateService(const TApplicationHooks& application, const std::string& service_name,
                                    const std::string& service_display_name, const std::string& path_and_file)
{
    // The leading blank separates the text from the "sc" that RunSc puts in front. The quotation
    // marks keep a value with blanks in one argument: binPath="C:/My App/svc.exe" is not split at
    // the blank.
    RunSc(application,
          " CREATE " + service_name + " binPath=\"" + path_and_file + "\" start=auto DisplayName=\"" +
              service_display_name + "\"",
          "ERROR Creating Service !\r\n");
}

void TServiceManager::DeleteService(const TApplicationHooks& application, const std::string& service_name)
{
    RunSc(application, " DELETE " + service_name, "ERROR Deleting Service !\r\n");
}

void TServiceManager::RunSc(const TApplicationHooks& application, const std::string& parameters,
                            const std::string& failure)
{
    try {
        // The parameter text is split as Windows splits a command line and run without a shell, so a path or a
        // display name cannot turn into a second command.
        std::vector<std::string> argv = CommandLineToArgv("sc" + parameters);
        argv[0] = FScProgram;
        std::optional<TProcess> process;
        try {
            process.emplace(argv);
        } catch (const EServiceError&) {
            return; // as a shell that cannot start the program: nothing is done, nothing is told
        }
        // A terminating application stops the wait on any thread; only its own thread handles its events.
        const bool uiThread =
            application.UiThread != std::thread::id() && application.UiThread == std::this_thread::get_id();
        constexpr std::chrono::milliseconds Look(10);
        while (process->ExitCode(Look) == STILL_ACTIVE && !(application.Terminated && application.Terminated())) {
            if (uiThread && application.ProcessMessages) {
                application.ProcessMessages();
            }
        }
    } catch (const std::exception& e) {
        throw std::runtime_error(failure + e.what());
    }
}

TServiceInfo::TServiceInfo(TServiceManager& manager, int index, const TEnumServiceStatus& entry)
    : FIndex(index), FServiceManager(manager), FServiceStatus(entry.Status), FServiceName(entry.ServiceName),
      FDisplayName(entry.DisplayName)
{
}

TServiceInfo::~TServiceInfo()
{
    ReleaseHandle();
}

// Proves that the service exists by querying its configuration and dropping the result. An unknown
// name raises here, before FHandle is set.
void TServiceInfo::AcquireHandle()
{
    if (FHandle) {
        return;
    }
    OSCall([this] { return FServiceManager.FManager->QueryServiceConfig(FServiceName); });
    FHandle = true;
}

void TServiceInfo::ReleaseHandle()
{
    FHandle = false;
}

// Replaces the whole status at once, so state, check point, wait hint and accepted controls stem
// from the same query. If the query raises, the former status stays.
void TServiceInfo::RefreshStatus()
{
    // With or without a handle the manager finds the service by name, so one query does both cases.
    FServiceStatus = OSCall([this] { return FServiceManager.FManager->QueryServiceStatus(FServiceName); });
}

TServiceState TServiceInfo::State()
{
    if (FLive) {
        RefreshStatus();
    }
    const std::uint32_t state = FServiceStatus.CurrentState;
    if (state < SERVICE_STOPPED || state > SERVICE_PAUSED) {
        throw std::runtime_error("Service State unknown");
    }
    // Windows numbers the states 1 to 7 and the enumeration follows that order from 0: running is
    // 4, and 4 - 1 = 3 is ssRunning. Reordering TServiceState would break this.
    return static_cast<TServiceState>(state - SERVICE_STOPPED);
}

TServiceAccepts TServiceInfo::Accepts()
{
    if (FLive) {
        RefreshStatus();
    }
    TServiceAccepts accepts;
    // A bit mask with 1 for stop, 2 for pause and continue, 4 for shutdown: 3 yields saStop and
    // saPauseContinue. Other bits are ignored.
    const std::uint32_t bits = FServiceStatus.ControlsAccepted;
    if ((bits & SERVICE_ACCEPT_STOP) != 0) {
        accepts.insert(TServiceAccept::saStop);
    }
    if ((bits & SERVICE_ACCEPT_PAUSE_CONTINUE) != 0) {
        accepts.insert(TServiceAccept::saPauseContinue);
    }
    if ((bits & SERVICE_ACCEPT_SHUTDOWN) != 0) {
        accepts.insert(TServiceAccept::saShutdown);
    }
    return accepts;
}

void TServiceInfo::Request(const std::function<void()>& send, bool wait, std::uint32_t desired)
{
    AcquireHandle();
    // Created after AcquireHandle, so a failed acquire has nothing to release. It covers both the
    // request and the wait, also when either raises.
    TFinally release([this] { ReleaseHandle(); });
    send();
    if (wait) {
        WaitForState(desired);
    }
}

void TServiceInfo::ServiceStart(bool wait)
{
    // Starting is not a control code, so it skips the check of accepted controls that SendControl
    // makes.
    Request([this] { OSCall([this] { FServiceManager.FManager->StartService(FServiceName); }); }, wait,
            SERVICE_RUNNING);
}

void TServiceInfo::SendControl(TServiceAccept needed, const char* refusal, std::uint32_t control, bool wait,
                               std::uint32_t desired)
{
    Request(
        [&] {
            // Checked after the handle is acquired and before anything is sent, so a refusal
            // leaves the service untouched. Unless FLive is set, this judges by the last status
            // read.
            if (Accepts().count(needed) == 0) {
                throw std::runtime_error(refusal);
            }
            // The status the control returns is not kept: the wait reads its own.
            OSCall([&] { return FServiceManager.FManager->ControlService(FServiceName, control); });
        },
        wait, desired);
}

void TServiceInfo::ServiceStop(bool wait)
{
    SendControl(TServiceAccept::saStop, "Service cannot be Stopped", SERVICE_CONTROL_STOP, wait, SERVICE_STOPPED);
}

void TServiceInfo::ServicePause(bool wait)
{
    SendControl(TServiceAccept::saPauseContinue, "Service cannot be paused", SERVICE_CONTROL_PAUSE, wait,
                SERVICE_PAUSED);
}

void TServiceInfo::ServiceContinue(bool wait)
{
    SendControl(TServiceAccept::saPauseContinue, "Service cannot be continued", SERVICE_CONTROL_CONTINUE, wait,
                SERVICE_RUNNING);
}

void TServiceInfo::WaitForState(std::uint32_t desired)
{
    RefreshStatus();
    while (FServiceStatus.CurrentState != desired) {
        const std::uint32_t checkPoint = FServiceStatus.CheckPoint;
        // A service that gives no hint gets 5000 ms. The full hint is slept through, so an earlier
        // change is noticed only afterwards.
        const std::uint32_t waitHint = FServiceStatus.WaitHint != 0 ? FServiceStatus.WaitHint : 5000;
        std::this_thread::sleep_for(std::chrono::milliseconds(waitHint));
        RefreshStatus();
        // Must come before the check point test: a service that went straight to the desired state
        // may show the same check point as before and would be reported as stuck.
        if (FServiceStatus.CurrentState == desired) {
            return;
        }
        // Progress means a changed check point. With check point 1 and a hint of 2000, the service
        // has 2 s: at 2 another round starts, still at 1 this raises. The number of rounds has no
        // limit while the value keeps changing.
        if (FServiceStatus.CheckPoint == checkPoint) {
            throw std::runtime_error("Service did not react within timeframe given");
        }
    }
}

void TServiceInfo::SetState(TServiceState state)
{
    // State() refreshes by itself only when live; otherwise the decision would rest on an old
    // status.
    if (!FLive) {
        RefreshStatus();
    }
    // Lets a pending change finish first, since the choices below know only stopped, running and
    // paused.
    switch (State()) {
    case TServiceState::ssStartPending:
    case TServiceState::ssContinuePending:
        WaitForState(SERVICE_RUNNING);
        break;
    case TServiceState::ssStopPending:
        WaitForState(SERVICE_STOPPED);
        break;
    case TServiceState::ssPausePending:
        WaitForState(SERVICE_PAUSED);
        break;
    default:
        break;
    }
    const TServiceState current = State();
    switch (state) {
    case TServiceState::ssStopped:
        if (current != TServiceState::ssStopped) {
            ServiceStop(true);
        }
        break;
    case TServiceState::ssRunning:
        if (current == TServiceState::ssStopped) {
            ServiceStart(true);
        } else if (current == TServiceState::ssPaused) {
            ServiceContinue(true);
        }
        break;
    case TServiceState::ssPaused:
        if (current == TServiceState::ssStopped) {
            // A stopped service has to run before it can pause. The wait leaves the running status
            // in FServiceStatus, where the check in ServicePause finds it.
            ServiceStart(true);
            try {
                ServicePause(true);
            } catch (...) {
                // A service that cannot pause is not left running in its place.
                ServiceStop(true);
                // The caller gets the error of the pause, unless the stop above raised one of its
                // own.
                throw;
            }
        } else if (current == TServiceState::ssRunning) {
            ServicePause(true);
        }
        break;
    default:
        throw std::runtime_error("Cannot set a transitional state in TServiceInfo.");
    }
}

void TServiceInfo::ReadConfig()
{
    AcquireHandle();
    TFinally release([this] { ReleaseHandle(); });
    const TServiceConfig config = OSCall([this] { return FServiceManager.FManager->QueryServiceConfig(FServiceName); });
    // Keeps the own-process bit 0x10 and the shared-process bit 0x20. Type 0x110 gives 0x10, so
    // own process, and its bit 0x100 marks it interactive; a driver gives 0 and is refused.
    const std::uint32_t win32 = config.ServiceType & SERVICE_WIN32;
    if (win32 == 0) {
        throw std::logic_error("Assertion failed: not a Win32 service");
    }
    FOwnProcess = win32 == SERVICE_WIN32_OWN_PROCESS;
    FInteractive = (config.ServiceType & SERVICE_INTERACTIVE_PROCESS) != 0;
    switch (config.StartType) {
    case SERVICE_AUTO_START:
        FStartType = TServiceStartup::ssAutomatic;
        break;
    case SERVICE_DEMAND_START:
        FStartType = TServiceStartup::ssManual;
        break;
    case SERVICE_DISABLED:
        FStartType = TServiceStartup::ssDisabled;
        break;
    default:
        throw std::runtime_error("Service Start Type unknown");
    }
    FBinaryPath = config.BinaryPathName;
    FUserName = config.ServiceStartName;
    // Set last, so a first read that raises leaves it false and the next getter tries again.
    FConfigQueried = true;
}

TServiceStartup TServiceInfo::StartType()
{
    if (FLive || !FConfigQueried) {
        ReadConfig();
    }
    return FStartType;
}

bool TServiceInfo::OwnProcess()
{
    if (FLive || !FConfigQueried) {
        ReadConfig();
    }
    return FOwnProcess;
}

bool TServiceInfo::Interactive()
{
    if (FLive || !FConfigQueried) {
        ReadConfig();
    }
    return FInteractive;
}

// The reference is to the cached member, so a later ReadConfig changes the text behind it.
const std::string& TServiceInfo::BinaryPath()
{
    if (FLive || !FConfigQueried) {
        ReadConfig();
    }
    return FBinaryPath;
}

void TServiceInfo::SetStartType(TServiceStartup startType)
{
    // Read even when cached, so the comparison is with the present setting and not with an old
    // one.
    ReadConfig();
    if (startType == FStartType) {
        return;
    }
    FServiceManager.LockDatabase();
    // Guards end in reverse order: the handle is released first, then the database is unlocked,
    // also when the change raises.
    TFinally unlock([this] { FServiceManager.UnlockDatabase(); });
    AcquireHandle();
    TFinally release([this] { ReleaseHandle(); });
    // Indexed by TServiceStartup, so both must keep the same order: ssManual is 1 and picks
    // SERVICE_DEMAND_START.
    static const std::uint32_t startTypes[] = {SERVICE_AUTO_START, SERVICE_DEMAND_START, SERVICE_DISABLED};
    OSCall([&] {
        FServiceManager.FManager->ChangeServiceStartType(FServiceName, startTypes[static_cast<int>(startType)]);
    });
    FStartType = startType;
}

void TServiceInfo::FindDependents()
{
    if (FDependentsSearched) {
        return;
    }
    FDependents.clear();
    AcquireHandle();
    TFinally release([this] { ReleaseHandle(); });
    const auto entries = OSCall([this] { return FServiceManager.FManager->EnumDependentServices(FServiceName); });
    // None found is not remembered: the next question searches again.
    if (entries.empty()) {
        return;
    }
    for (const auto& entry : entries) {
        FDependents.push_back(FServiceManager.GetServiceByName(entry.ServiceName));
    }
    FDependentsSearched = true;
}

int TServiceInfo::DependentCount()
{
    FindDependents();
    return static_cast<int>(FDependents.size());
}

TServiceInfo* TServiceInfo::GetDependent(int index)
{
    FindDependents();
    if (index < 0 || index >= DependentCount()) {
        throw std::runtime_error("Index out of bounds");
    }
    return FDependents[static_cast<std::size_t>(index)];
}
