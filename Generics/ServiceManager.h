#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/servicecontrol/ServiceControl.h"

class TServiceManager;

enum class TServiceState
{
    ssStopped,
    ssStartPending,
    ssStopPending,
    ssRunning,
    ssContinuePending,
    ssPausePending,
    ssPaused
};

enum class TServiceAccept
{
    saStop,
    saPauseContinue,
    saShutdown
};
using TServiceAccepts = std::set<TServiceAccept>;

enum class TServiceStartup
{
    ssAutomatic,
    ssManual,
    ssDisabled
};

/// What CreateService and DeleteService need of the program's application object while they wait for the
/// sc tool: on any thread they stop waiting once it terminates; on the UI thread they also let it handle its
/// pending events between two looks at the tool.
struct TApplicationHooks
{
    std::thread::id UiThread;              ///< the thread of the program's event loop (its id, taken there)
    std::function<void()> ProcessMessages; ///< handles the events pending on that loop; may be empty
    std::function<bool()> Terminated;      ///< the program is closing down, asked on any thread; may be empty
};

/// One service of a manager's list: its status and configuration, its dependents, and start, stop, pause and
/// continue with or without waiting. Made and owned by the manager; valid until the list is rebuilt or the
/// manager becomes inactive. Errors of the system calls are EServiceError with the Windows code.
class TServiceInfo
{
public:
    ~TServiceInfo();
    TServiceInfo(const TServiceInfo&) = delete;
    TServiceInfo& operator=(const TServiceInfo&) = delete;

    const std::string& ServiceName() const { return FServiceName; }
    const std::string& DisplayName() const { return FDisplayName; }
    int Index() const { return FIndex; }

    /// Read the status anew on every query (false at creation: the status of the listing is used).
    bool Live() const { return FLive; }
    void SetLive(bool live) { FLive = live; }

    /// Raises "Service State unknown" for a current state outside 1 to 7.
    TServiceState State();
    /// Brings the service to `state`, waiting for each step; "Cannot set a transitional state in
    /// TServiceInfo." for a pending one.
    void SetState(TServiceState state);
    TServiceAccepts Accepts();

    /// With `wait`, each returns once the service has reached running, stopped, paused and running; a
    /// service that makes no progress within its wait hint raises "Service did not react within timeframe given".
    void ServiceStart(bool wait);
    void ServiceStop(bool wait);
    void ServicePause(bool wait);
    void ServiceContinue(bool wait);

    TServiceStartup StartType();
    /// Needs a manager activated with AllowLocking unless the start type is already `startType`.
    void SetStartType(TServiceStartup startType);
    bool OwnProcess();
    bool Interactive();
    const std::string& BinaryPath();

    /// The services that depend on this one, as entries of the manager's list; "Service not found" when one
    /// of them is not listed.
    int DependentCount();
    TServiceInfo* Dependents(int index) { return GetDependent(index); }

private:
    friend class TServiceManager;
    TServiceInfo(TServiceManager& manager, int index, const TEnumServiceStatus& entry);

    TServiceInfo* GetDependent(int index);
    void AcquireHandle();
    void ReleaseHandle();
    void RefreshStatus();
    void WaitForState(std::uint32_t desired);
    void FindDependents();
    void ReadConfig();
    /// The frame of start, stop, pause and continue: the request, the wait, the handle released after both.
    void Request(const std::function<void()>& send, bool wait, std::uint32_t desired);
    void SendControl(TServiceAccept needed, const char* refusal, std::uint32_t control, bool wait,
                     std::uint32_t desired);

    int FIndex;
    TServiceManager& FServiceManager;
    bool FHandle = false; // a service has no handle here: open means its name was found on the connection
    TServiceStatus FServiceStatus;
    std::string FServiceName;
    std::string FDisplayName;
    bool FDependentsSearched = false;
    std::vector<TServiceInfo*> FDependents;
    bool FLive = false;
    bool FConfigQueried = false;
    bool FOwnProcess = false;
    bool FInteractive = false;
    TServiceStartup FStartType = TServiceStartup::ssManual;
    std::string FBinaryPath;
    std::string FUserName;
};

/// The service control manager of this machine: the Win32 services with their status, found by position or
/// name, and services created or deleted by running the sc tool. Inactive after construction; one thread at a
/// time (each thread makes its own). Errors of the system calls are EServiceError with the Windows code.
class TServiceManager
{
public:
    TServiceManager();
    ~TServiceManager();
    TServiceManager(const TServiceManager&) = delete;
    TServiceManager& operator=(const TServiceManager&) = delete;

    /// True connects and lists the services once; false frees the list, the lock and the connection.
    bool Active() const { return FManager != nullptr; }
    void SetActive(bool active);

    const std::string& MachineName() const { return FMachineName; }
    /// Empty for this machine; another machine cannot be reached. Refused while active.
    void SetMachineName(const std::string& machineName);
    bool AllowLocking() const { return FAllowLocking; }
    /// Opens the next connection with the right to lock the database. Refused while active.
    void SetAllowLocking(bool allowLocking);

    int ServiceCount() const { return static_cast<int>(FServices.size()); }
    /// "Index out of bounds" outside 0 .. ServiceCount() - 1.
    TServiceInfo* Services(int index) const { return GetService(index); }
    /// The first listed service of that name, letters a to z compared without case; "Service not found".
    TServiceInfo* ServiceByName(const std::string& name) const { return GetServiceByName(name); }

    /// Lists the services anew; the former entries are freed. "BuildServicesList only works when active".
    void RebuildServicesList();

    /// Runs `sc create` for an automatically started service and waits for it to end; its outcome is not
    /// examined, and a tool that cannot be started creates nothing and reports nothing.
    void CreateService(const TApplicationHooks& application, const std::string& service_name,
                       const std::string& service_display_name, const std::string& path_and_file);
    /// Runs `sc delete` the same way.
    void DeleteService(const TApplicationHooks& application, const std::string& service_name);

    /// The sc tool that CreateService and DeleteService run: the one beside the running program, unless set.
    const std::string& ScProgram() const { return FScProgram; }
    void SetScProgram(const std::string& program) { FScProgram = program; }

private:
    friend class TServiceInfo;

    TServiceInfo* GetService(int index) const;
    TServiceInfo* GetServiceByName(const std::string& name) const;
    void ClearServices();
    void LockDatabase();
    void UnlockDatabase();
    void RunSc(const TApplicationHooks& application, const std::string& parameters, const std::string& failure);

    std::unique_ptr<TServiceControlManager> FManager;
    std::unique_ptr<TServiceDatabaseLock> FLock;
    std::string FMachineName;
    std::vector<std::unique_ptr<TServiceInfo>> FServices;
    bool FAllowLocking = false;
    std::string FScProgram;
};
