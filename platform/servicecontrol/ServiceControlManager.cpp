#include "platform/servicecontrol/ServiceControl.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/convert/Convert.h"
#include "platform/registry/Registry.h"
#include "platform/servicecontrol/ServiceRunTime.h"

using namespace servicecontrol;

namespace {

const std::string ServicesKey = "SYSTEM\\CurrentControlSet\\Services";

// The name goes in as it stands, so a backslash in it would lead to a deeper key. CreateService
// therefore refuses both kinds of slash in new names.
std::string KeyOf(const std::string& name)
{
    return ServicesKey + "\\" + name;
}

// The store has no REG_MULTI_SZ; its layout (names each ended by a NUL, one more NUL at the end) is kept in
// REG_BINARY.
std::vector<std::uint8_t> ToMultiString(const std::vector<std::string>& names)
{
    // The names "ab" and "c" become the bytes 61 62 00 63 00 00 in hex. An empty list becomes a
    // single zero byte.
    std::vector<std::uint8_t> data;
    for (const auto& name : names) {
        data.insert(data.end(), name.begin(), name.end());
        data.push_back(0);
    }
    data.push_back(0);
    return data;
}

// A name is added when its NUL arrives, so trailing bytes without one are dropped. Empty names are
// skipped and a double NUL does not end the reading: 61 62 00 00 63 00 gives "ab" and "c".
std::vector<std::string> FromMultiString(const std::vector<std::uint8_t>& data)
{
    std::vector<std::string> names;
    std::string current;
    for (std::uint8_t byte : data) {
        if (byte != 0) {
            current += static_cast<char>(byte);
        } else if (!current.empty()) {
            names.push_back(current);
            current.clear();
        }
    }
    return names;
}

/// Windows takes the machine's own name, with or without the UNC prefix, as the local machine.
bool LocalMachine(const std::string& machineName)
{
    // "\\HOST" becomes "HOST"; a name without the prefix is used whole.
    const std::string name = machineName.rfind("\\\\", 0) == 0 ? machineName.substr(2) : machineName;
    // An empty machine name means the local machine. The bare prefix "\\" also leaves nothing
    // here, but is refused because the text given was not empty.
    if (name.empty()) {
        return machineName.empty();
    }
    // The zeroed buffer and the length one short of it keep the host name terminated even if it is
    // cut off. If the call fails, "localhost" is still accepted.
    char host[256] = {};
    if (::gethostname(host, sizeof(host) - 1) != 0) {
        host[0] = '\0';
    }
    return SameText(name, "localhost") || (host[0] != '\0' && SameText(name, host));
}

// Pending and paused states count as active too. A service that is still stopping therefore blocks
// a second start, and a delete merely marks it.
bool Active(const TServiceStatus& status)
{
    return status.CurrentState != SERVICE_STOPPED;
}

} // namespace

struct TServiceControlManager::Impl
{
    TRegistry Registry{KEY_ALL_ACCESS};
    std::chrono::milliseconds StartTimeout{30000};
    std::chrono::milliseconds ShutdownTimeout{20000};

    /// Runs `work` with store failures turned into the manager's own error, ERROR_ACCESS_DENIED with their text.
    template <class TWork> auto WithStoreErrorsDenied(TWork work) -> decltype(work())
    {
        // An EServiceError thrown by the work passes through with its own code, since this catches
        // store exceptions alone. Returning the call directly also works when the work returns
        // nothing.
        try {
            return work();
        } catch (const ERegistryException& e) {
            throw EServiceError(ERROR_ACCESS_DENIED, e.what());
        }
    }

    // A key counts as a service when it has an integer Type with a Win32 service bit and an
    // ImagePath. Drivers and half-filled keys under Services are thus left out of listings and
    // lookups.
    bool IsService(const std::string& name)
    {
        if (!Registry.OpenKeyReadOnly(KeyOf(name))) {
            return false;
        }
        // The type is tested before the read, so ReadInteger is not called on a missing value or
        // one of another type.
        const bool service = Registry.GetDataType("Type") == TRegDataType::rdInteger &&
                             (static_cast<std::uint32_t>(Registry.ReadInteger("Type")) & SERVICE_WIN32) != 0 &&
                             Registry.ValueExists("ImagePath");
        Registry.CloseKey();
        return service;
    }

    // A missing key, a missing flag, a flag of another type and a flag of zero all mean "not
    // marked".
    bool MarkedForDelete(const std::string& name)
    {
        if (!Registry.OpenKeyReadOnly(KeyOf(name))) {
            return false;
        }
        const bool marked =
            Registry.GetDataType("DeleteFlag") == TRegDataType::rdInteger && Registry.ReadInteger("DeleteFlag") != 0;
        Registry.CloseKey();
        return marked;
    }

    // Tries three sources in order: the process's own answer, the claim lock, then the status
    // file. Errors from AskService, such as a timeout, go on to the caller and do not count as
    // stopped.
    TServiceStatus Status(const std::string& name)
    {
        if (auto status = AskService(name, "QUERY")) {
            // A process that still answers still serves the name, also once it has said that it stopped.
            if (status->CurrentState == SERVICE_STOPPED) {
                status->CurrentState = SERVICE_STOP_PENDING;
                status->ControlsAccepted = 0;
            }
            return *status;
        }
        // No dispatcher answers, but a process still holds the name: it is starting, or it has stopped serving and
        // not yet ended. Neither is stopped, so nobody may start a second process beside it.
        if (const auto holder = OtherClaimHolder(name)) {
            // The last report counts only if the present claim holder wrote it. With holder 812
            // and a report from 790, the report belongs to an earlier run and the service is
            // starting. With a report from 812, that process has served already and is now ending.
            const auto last = LastReportedStatus(name);
            TServiceStatus status;
            status.ProcessId = *holder;
            if (!last || last->ProcessId != *holder) {
                status.CurrentState = SERVICE_START_PENDING;
                return status;
            }
            status = *last;
            status.CurrentState = SERVICE_STOP_PENDING;
            // With no dispatcher answering, no control can be delivered, whatever the last report
            // said it would accept.
            status.ControlsAccepted = 0;
            return status;
        }
        return StatusOfStoppedService(name);
    }

    void Remove(const std::string& name)
    {
        // A failed delete matters only if the key is still there; a key that is already gone
        // counts as removed. The status file goes last, so a failed removal keeps the exit code.
        if (!Registry.DeleteKey(KeyOf(name)) && Registry.KeyExists(KeyOf(name))) {
            throw EServiceError(ERROR_ACCESS_DENIED);
        }
        ::unlink(StatusPath(name).c_str());
    }

    /// The stored name of an installed service, as OpenService finds it. A service marked for deletion that
    /// has stopped meanwhile is removed now, as Windows does once its last handle closes.
    std::string Open(const std::string& name)
    {
        if (name.empty() || !IsService(name)) {
            throw EServiceError(ERROR_SERVICE_DOES_NOT_EXIST);
        }
        // Status is asked only for marked services, so opening an ordinary one costs no socket
        // call here. The removal makes even a query able to write to the store.
        if (MarkedForDelete(name) && !Active(Status(name))) {
            Remove(name);
            throw EServiceError(ERROR_SERVICE_DOES_NOT_EXIST);
        }
        return StoredName(name);
    }

    // Finds the spelling under which the key was created, so that configurations and listings show
    // one name however the caller wrote it. Without a match the given name comes back unchanged.
    std::string StoredName(const std::string& name)
    {
        if (Registry.OpenKeyReadOnly(ServicesKey)) {
            for (const auto& key : Registry.GetKeyNames()) {
                if (SameText(key, name)) {
                    Registry.CloseKey();
                    return key;
                }
            }
            Registry.CloseKey();
        }
        return name;
    }

    // The key names are copied and the Services key closed before the loop, because IsService and
    // the other helpers open keys on the same Registry. The copy also lets Remove delete keys
    // without disturbing the loop.
    std::vector<std::string> ServiceNames()
    {
        std::vector<std::string> names;
        if (Registry.OpenKeyReadOnly(ServicesKey)) {
            names = Registry.GetKeyNames();
            Registry.CloseKey();
        }
        std::vector<std::string> services;
        for (const auto& name : names) {
            if (!IsService(name)) {
                continue;
            }
            if (MarkedForDelete(name) && !Active(Status(name))) {
                Remove(name);
                continue;
            }
            services.push_back(name);
        }
        return services;
    }

    // Values that are missing or of another type get a default and do not fail the read. Only a
    // missing key is an error.
    TServiceConfig Config(const std::string& storedName)
    {
        TServiceConfig config;
        if (!Registry.OpenKeyReadOnly(KeyOf(storedName))) {
            throw EServiceError(ERROR_SERVICE_DOES_NOT_EXIST);
        }
        // The type check comes first, so the fallback is used without a read that could throw.
        auto integer = [this](const char* value, std::uint32_t fallback) {
            return Registry.GetDataType(value) == TRegDataType::rdInteger
                       ? static_cast<std::uint32_t>(Registry.ReadInteger(value))
                       : fallback;
        };
        auto text = [this](const char* value) {
            return Registry.GetDataType(value) == TRegDataType::rdString ? Registry.ReadString(value) : "";
        };
        config.ServiceName = storedName;
        config.DisplayName = text("DisplayName");
        config.BinaryPathName = text("ImagePath");
        config.ServiceType = integer("Type", SERVICE_WIN32_OWN_PROCESS);
        config.StartType = integer("Start", SERVICE_DEMAND_START);
        config.ErrorControl = integer("ErrorControl", SERVICE_ERROR_NORMAL);
        config.ServiceStartName = text("ObjectName");
        config.Description = text("Description");
        if (Registry.GetDataType("DependOnService") == TRegDataType::rdBinary) {
            config.Dependencies = FromMultiString(Registry.ReadBinaryData("DependOnService"));
        }
        Registry.CloseKey();
        // An empty display name becomes the service name, so the duplicate check in CreateService
        // has a text to compare for each service.
        if (config.DisplayName.empty()) {
            config.DisplayName = storedName;
        }
        return config;
    }

    // Leaves the key open on success, and the caller must close it after writing. Passing false
    // keeps a key that has meanwhile gone from being created again as an empty one.
    void WriteOpenKey(const std::string& storedName)
    {
        if (!Registry.OpenKey(KeyOf(storedName), false)) {
            throw EServiceError(ERROR_ACCESS_DENIED);
        }
    }
};

TServiceControlManager::TServiceControlManager() : TServiceControlManager(std::string()) {}

TServiceControlManager::TServiceControlManager(const std::string& machineName)
{
    // Checked before the store is touched, so the name of another machine gives the RPC error even
    // when the local store is unreadable.
    if (!LocalMachine(machineName)) {
        throw EServiceError(RPC_S_SERVER_UNAVAILABLE);
    }
    // Opening the store now makes a missing or unreadable store fail where OpenSCManager would. A store that
    // cannot be written opens for reading only, and one that cannot even be read would look empty, every
    // service "not installed": that is a user without rights, as Windows says it.
    try {
        // The read-only probe runs before Impl opens its Registry with full access. The answer of
        // KeyExists is ignored: a missing Services key is no error, and only an exception counts.
        TRegistry reader(KEY_READ);
        reader.KeyExists(ServicesKey);
    } catch (const ERegistryException&) {
        throw EServiceError(ERROR_ACCESS_DENIED);
    }
    FImpl = std::make_unique<Impl>();
    // Opening the store now makes a missing or unreadable store fail where OpenSCManager would.
    FImpl->WithStoreErrorsDenied([this] { return FImpl->Registry.KeyExists(ServicesKey); });
}

TServiceControlManager::~TServiceControlManager() = default;

// Names are gathered first, then each row opens the service's key for the display name and asks
// for its status. The names are already in their stored spelling, so Open is not needed.
std::vector<TEnumServiceStatus> TServiceControlManager::EnumServicesStatus()
{
    return FImpl->WithStoreErrorsDenied([this] {
        std::vector<TEnumServiceStatus> rows;
        for (const auto& name : FImpl->ServiceNames()) {
            rows.push_back({name, FImpl->Config(name).DisplayName, FImpl->Status(name)});
        }
        return rows;
    });
}

// Checks the arguments, clears a deleted predecessor, looks for name clashes and then writes. The
// new service's values are written only after these checks pass, so a refused install leaves no
// half-made key.
void TServiceControlManager::CreateService(const TServiceConfig& config)
{
    FImpl->WithStoreErrorsDenied([&] {
        const std::string& name = config.ServiceName;
        if (name.empty() || name.size() > 256 || name.find_first_of("/\\") != std::string::npos) {
            throw EServiceError(ERROR_INVALID_NAME);
        }
        // Only services in a process of their own can be run here.
        const bool knownType = (config.ServiceType & ~SERVICE_INTERACTIVE_PROCESS) == SERVICE_WIN32_OWN_PROCESS;
        // Automatic, manual and disabled (2 to 4) are accepted. Boot and system start (0 and 1)
        // belong to drivers.
        const bool knownStart = config.StartType >= SERVICE_AUTO_START && config.StartType <= SERVICE_DISABLED;
        if (config.BinaryPathName.empty() || !knownType || !knownStart || config.ErrorControl > 3) {
            throw EServiceError(ERROR_INVALID_PARAMETER);
        }
        // A service marked for deletion blocks its name only while it is active. Once stopped it
        // is removed here, and the install goes on as for a new name.
        if (FImpl->IsService(name)) {
            if (!FImpl->MarkedForDelete(name)) {
                throw EServiceError(ERROR_SERVICE_EXISTS);
            }
            if (Active(FImpl->Status(name))) {
                throw EServiceError(ERROR_SERVICE_MARKED_FOR_DELETE);
            }
            FImpl->Remove(name);
        }
        const std::string displayName = config.DisplayName.empty() ? name : config.DisplayName;
        // Display names and service names share one name space, so three pairs are compared. The
        // fourth, service name against service name, was settled by IsService above.
        for (const auto& other : FImpl->ServiceNames()) {
            const std::string otherDisplay = FImpl->Config(other).DisplayName;
            if (SameText(otherDisplay, displayName) || SameText(otherDisplay, name) || SameText(other, displayName)) {
                throw EServiceError(ERROR_DUPLICATE_SERVICE_NAME);
            }
        }
        // A key that exists without being a service (values written before the install) is kept and completed.
        const std::string storedName = FImpl->Registry.KeyExists(KeyOf(name)) ? FImpl->StoredName(name) : name;
        // Passing true creates the key if it is not there. In a key that is kept, values not
        // written below stay as they were.
        if (!FImpl->Registry.OpenKey(KeyOf(storedName), true)) {
            throw EServiceError(ERROR_ACCESS_DENIED);
        }
        auto& reg = FImpl->Registry;
        reg.WriteInteger("Type", static_cast<std::int32_t>(config.ServiceType));
        reg.WriteInteger("Start", static_cast<std::int32_t>(config.StartType));
        reg.WriteInteger("ErrorControl", static_cast<std::int32_t>(config.ErrorControl));
        reg.WriteString("ImagePath", config.BinaryPathName);
        reg.WriteString("DisplayName", displayName);
        reg.WriteString("ObjectName", config.ServiceStartName.empty() ? "LocalSystem" : config.ServiceStartName);
        // An empty description or dependency list is not stored, and Config then reads the missing
        // value back as empty.
        if (!config.Description.empty()) {
            reg.WriteString("Description", config.Description);
        }
        if (!config.Dependencies.empty()) {
            reg.WriteBinaryData("DependOnService", ToMultiString(config.Dependencies));
        }
        reg.CloseKey();
        ::unlink(StatusPath(name).c_str()); // a former service of that name leaves no exit code behind
    });
}

// A stopped service is removed at once. An active one only gets DeleteFlag, and the removal
// happens in a later Open, listing or install that finds it stopped. Until then another delete is
// refused as already marked.
void TServiceControlManager::DeleteService(const std::string& name)
{
    FImpl->WithStoreErrorsDenied([&] {
        const std::string storedName = FImpl->Open(name);
        if (FImpl->MarkedForDelete(storedName)) {
            throw EServiceError(ERROR_SERVICE_MARKED_FOR_DELETE);
        }
        if (Active(FImpl->Status(storedName))) {
            FImpl->WriteOpenKey(storedName);
            FImpl->Registry.WriteInteger("DeleteFlag", 1);
            FImpl->Registry.CloseKey();
        } else {
            FImpl->Remove(storedName);
        }
    });
}

TServiceConfig TServiceControlManager::QueryServiceConfig(const std::string& name)
{
    return FImpl->WithStoreErrorsDenied([&] { return FImpl->Config(FImpl->Open(name)); });
}

void TServiceControlManager::ChangeServiceStartType(const std::string& name, std::uint32_t startType)
{
    FImpl->WithStoreErrorsDenied([&] {
        // The range is checked before the name is looked up, so a bad value gives the parameter
        // error even for an unknown service.
        if (startType < SERVICE_AUTO_START || startType > SERVICE_DISABLED) {
            throw EServiceError(ERROR_INVALID_PARAMETER);
        }
        const std::string storedName = FImpl->Open(name);
        if (FImpl->MarkedForDelete(storedName)) {
            throw EServiceError(ERROR_SERVICE_MARKED_FOR_DELETE);
        }
        FImpl->WriteOpenKey(storedName);
        // StartService reads this value at the next start. A process already running is not
        // affected.
        FImpl->Registry.WriteInteger("Start", static_cast<std::int32_t>(startType));
        FImpl->Registry.CloseKey();
    });
}

TServiceStatus TServiceControlManager::QueryServiceStatus(const std::string& name)
{
    return FImpl->WithStoreErrorsDenied([&] { return FImpl->Status(FImpl->Open(name)); });
}

// Starts the process and then waits until it answers, reports or dies, or time runs out. Disabled
// and marked services are refused before anything is spawned.
void TServiceControlManager::StartService(const std::string& name)
{
    FImpl->WithStoreErrorsDenied([&] {
        const std::string storedName = FImpl->Open(name);
        if (FImpl->MarkedForDelete(storedName)) {
            throw EServiceError(ERROR_SERVICE_MARKED_FOR_DELETE);
        }
        const TServiceConfig config = FImpl->Config(storedName);
        if (config.StartType == SERVICE_DISABLED) {
            throw EServiceError(ERROR_SERVICE_DISABLED);
        }
        // The file is opened without creating it, so a missing or unreadable one counts as
        // unlocked. The shared lock lets several starts test at once, but fails while
        // LockServiceDatabase holds its exclusive one.
        if (const TUniqueFd lock(::open(DatabaseLockPath().c_str(), O_RDONLY | O_CLOEXEC)); lock.Valid()) {
            if (::flock(lock.Get(), LOCK_SH | LOCK_NB) != 0) {
                throw EServiceError(ERROR_SERVICE_DATABASE_LOCKED);
            }
        }
        // Besides a running service this catches a process that still holds the claim, beside
        // which a second one could not serve.
        if (Active(FImpl->Status(storedName))) {
            throw EServiceError(ERROR_SERVICE_ALREADY_RUNNING);
        }

        const std::uint32_t pid = SpawnDetached(ProgramArgv(config.BinaryPathName), storedName);
        // The steady clock keeps the wait right when the system time is changed.
        const auto deadline = std::chrono::steady_clock::now() + FImpl->StartTimeout;
        // Comparing process ids keeps a status file from an earlier run from passing as success:
        // with 812 just spawned, a report by 790 is ignored.
        auto reportedBy = [&](std::uint32_t process) {
            const auto last = LastReportedStatus(storedName);
            return last && last->ProcessId == process;
        };
        for (;;) {
            try {
                // An answer in a state other than stopped ends the wait, start pending included.
                // The caller must query further if it needs the service to be running.
                const auto status = AskService(storedName, "QUERY");
                if (status && Active(*status)) {
                    return;
                }
            } catch (const EServiceError& e) {
                // A dispatcher still busy starting up answers late; only the deadline counts.
                if (e.Code() != ERROR_SERVICE_REQUEST_TIMEOUT) {
                    throw;
                }
            }
            // Started and already done (an execute step that failed at once) still counts as started.
            if (reportedBy(pid)) {
                return;
            }
            // The report is looked up a second time because the process may write it and exit
            // between the check above and this one. Without that, a quick finish would be taken
            // for a crash.
            if (!ProcessAlive(pid)) {
                if (reportedBy(pid)) {
                    return;
                }
                throw EServiceError(ERROR_PROCESS_ABORTED);
            }
            // Tested after a full round, so a start gets at least one attempt even with a timeout
            // of zero.
            if (std::chrono::steady_clock::now() >= deadline) {
                // Windows ends a service process that never reached its dispatcher.
                ::kill(static_cast<pid_t>(pid), SIGKILL);
                throw EServiceError(ERROR_SERVICE_REQUEST_TIMEOUT);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

TServiceStatus TServiceControlManager::ControlService(const std::string& name, std::uint32_t control)
{
    return FImpl->WithStoreErrorsDenied([&] {
        const std::string storedName = FImpl->Open(name);
        // A stop is refused while a dependent is active, pending states included. The caller stops
        // the dependents first, in the order EnumDependentServices gives.
        if (control == SERVICE_CONTROL_STOP) {
            for (const auto& dependent : EnumDependentServices(storedName)) {
                if (Active(dependent.Status)) {
                    throw EServiceError(ERROR_DEPENDENT_SERVICES_RUNNING);
                }
            }
        }
        // A stop is sent as "CONTROL 1". If the service refuses, AskService throws the code from
        // its reply, so what follows handles silence alone.
        const auto status = AskService(storedName, "CONTROL " + std::to_string(control));
        if (!status) {
            // Nobody answered, so the status decides the error: a process that is starting or
            // ending cannot accept controls, while no process at all means not active.
            throw EServiceError(Active(FImpl->Status(storedName)) ? ERROR_SERVICE_CANNOT_ACCEPT_CTRL
                                                                  : ERROR_SERVICE_NOT_ACTIVE);
        }
        return *status;
    });
}

std::vector<TEnumServiceStatus> TServiceControlManager::EnumDependentServices(const std::string& name)
{
    return FImpl->WithStoreErrorsDenied([&] {
        const std::string storedName = FImpl->Open(name);
        // All configurations are read before the walk, which then needs the processes and status
        // files but no more store reads.
        std::vector<TServiceConfig> all;
        for (const auto& service : FImpl->ServiceNames()) {
            all.push_back(FImpl->Config(service));
        }
        std::vector<TEnumServiceStatus> result;
        // The service asked about counts as visited from the start, so a dependency cycle leading
        // back to it does not list it as its own dependent.
        std::set<std::string> visited{LowerCase(storedName)};
        // Depth first, each service after those that depend on it: the order in which they must stop.
        std::function<void(const std::string&)> visit = [&](const std::string& target) {
            for (const auto& config : all) {
                const bool depends =
                    std::any_of(config.Dependencies.begin(), config.Dependencies.end(),
                                [&](const std::string& dependency) { return SameText(dependency, target); });
                // The name is marked before the recursion, so cycles end and a service reached by
                // two paths is listed once. If B depends on A and C on B, the visit of A goes
                // through B to C and yields C, then B.
                if (depends && visited.insert(LowerCase(config.ServiceName)).second) {
                    visit(config.ServiceName);
                    result.push_back({config.ServiceName, config.DisplayName, FImpl->Status(config.ServiceName)});
                }
            }
        };
        visit(storedName);
        return result;
    });
}

std::unique_ptr<TServiceDatabaseLock> TServiceControlManager::LockServiceDatabase()
{
    // The run folder must exist before the lock file can be created in it.
    MakeRunDir();
    TUniqueFd fd(::open(DatabaseLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
        throw EServiceError(ERROR_ACCESS_DENIED);
    }
    // The lock belongs to this one opening of the file, so a second request fails at once even
    // within the same process. It lasts while the returned object keeps the descriptor open.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        throw EServiceError(ERROR_SERVICE_DATABASE_LOCKED);
    }
    return std::make_unique<TServiceDatabaseLock>(std::move(fd));
}

namespace {

TServiceStepResult Failure(const std::string& name, const EServiceError& error, const TServiceStatus& status)
{
    return {name, error.Code(), error.what(), status};
}

} // namespace

std::vector<TServiceStepResult> TServiceControlManager::StartAutoStartServices()
{
    std::vector<TServiceConfig> automatic = FImpl->WithStoreErrorsDenied([this] {
        std::vector<TServiceConfig> configs;
        for (const auto& name : FImpl->ServiceNames()) {
            if (auto config = FImpl->Config(name); config.StartType == SERVICE_AUTO_START) {
                configs.push_back(std::move(config));
            }
        }
        return configs;
    });
    std::sort(automatic.begin(), automatic.end(), [](const TServiceConfig& a, const TServiceConfig& b) {
        return LowerCase(a.ServiceName) < LowerCase(b.ServiceName);
    });
    // Each after the automatic services it depends on; a cycle is broken where it is first met.
    std::vector<std::string> order;
    std::set<std::string> met;
    std::function<void(const TServiceConfig&)> place = [&](const TServiceConfig& config) {
        if (!met.insert(LowerCase(config.ServiceName)).second) {
            return;
        }
        for (const auto& dependency : config.Dependencies) {
            const auto found = std::find_if(automatic.begin(), automatic.end(), [&](const TServiceConfig& other) {
                return SameText(other.ServiceName, dependency);
            });
            if (found != automatic.end()) {
                place(*found);
            }
        }
        order.push_back(config.ServiceName);
    };
    for (const auto& config : automatic) {
        place(config);
    }

    std::vector<TServiceStepResult> results;
    for (const auto& name : order) {
        const auto deadline = std::chrono::steady_clock::now() + FImpl->StartTimeout;
        TServiceStepResult result{name, NO_ERROR, WindowsErrorText(NO_ERROR), {}};
        try {
            StartService(name);
        } catch (const EServiceError& e) {
            if (e.Code() != ERROR_SERVICE_ALREADY_RUNNING) {
                TServiceStatus status;
                try {
                    status = QueryServiceStatus(name);
                } catch (const EServiceError&) {
                    // The start's own failure is the one to report.
                }
                results.push_back(Failure(name, e, status));
                continue;
            }
        }
        // Started is not yet running: the next service may need this one up.
        for (;;) {
            try {
                result.Status = QueryServiceStatus(name);
            } catch (const EServiceError& e) {
                if (e.Code() != ERROR_SERVICE_REQUEST_TIMEOUT) {
                    result = Failure(name, e, result.Status);
                    break;
                }
            }
            if (result.Status.CurrentState == SERVICE_RUNNING) {
                break;
            }
            if (result.Status.CurrentState == SERVICE_STOPPED) {
                const std::uint32_t code =
                    result.Status.Win32ExitCode != NO_ERROR ? result.Status.Win32ExitCode : ERROR_SERVICE_NOT_ACTIVE;
                result = Failure(name, EServiceError(code), result.Status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                result = Failure(name, EServiceError(ERROR_SERVICE_REQUEST_TIMEOUT), result.Status);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        results.push_back(result);
    }
    return results;
}

std::vector<TServiceStepResult> TServiceControlManager::ShutdownServices()
{
    const auto deadline = std::chrono::steady_clock::now() + FImpl->ShutdownTimeout;
    std::vector<TServiceStepResult> results;
    std::vector<std::pair<std::size_t, std::uint32_t>> ending; // result index, process id
    for (const auto& row : EnumServicesStatus()) {
        if (!Active(row.Status)) {
            continue;
        }
        TServiceStepResult result{row.ServiceName, NO_ERROR, WindowsErrorText(NO_ERROR), row.Status};
        // One already stopping needs no control, only the wait.
        if (row.Status.CurrentState != SERVICE_STOP_PENDING) {
            try {
                result.Status = ControlService(row.ServiceName, SERVICE_CONTROL_SHUTDOWN);
            } catch (const EServiceError& e) {
                results.push_back(Failure(row.ServiceName, e, row.Status));
                continue;
            }
        }
        ending.emplace_back(results.size(), row.Status.ProcessId);
        results.push_back(result);
    }
    // Waited for together, so the bound holds for all of them, as the system's own shutdown wait does.
    while (!ending.empty()) {
        for (auto it = ending.begin(); it != ending.end();) {
            auto& result = results[it->first];
            try {
                result.Status = FImpl->Status(result.ServiceName);
            } catch (const EServiceError&) {
                // A dispatcher too busy ending to answer is still there; the deadline decides.
            }
            // Stopped once nobody holds the name and the process itself has ended: until then it may still write.
            if (result.Status.CurrentState == SERVICE_STOPPED && !ProcessAlive(it->second)) {
                it = ending.erase(it);
            } else {
                ++it;
            }
        }
        if (ending.empty() || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const auto& left : ending) {
        auto& result = results[left.first];
        result = Failure(result.ServiceName, EServiceError(ERROR_SERVICE_REQUEST_TIMEOUT), result.Status);
    }
    return results;
}

void TServiceControlManager::SetStartTimeout(std::chrono::milliseconds timeout)
{
    FImpl->StartTimeout = timeout;
}

void TServiceControlManager::SetShutdownTimeout(std::chrono::milliseconds timeout)
{
    FImpl->ShutdownTimeout = timeout;
}

TServiceDatabaseLock::TServiceDatabaseLock(TUniqueFd fd) : FFd(std::move(fd)) {}
