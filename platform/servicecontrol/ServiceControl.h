#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fd/UniqueFd.h"

// Numbers as Windows defines them, so callers can compare with what the system's own code expects.

constexpr std::uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr std::uint32_t SERVICE_WIN32_SHARE_PROCESS = 0x20;
constexpr std::uint32_t SERVICE_WIN32 = SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS;
constexpr std::uint32_t SERVICE_INTERACTIVE_PROCESS = 0x100;

constexpr std::uint32_t SERVICE_AUTO_START = 2;
constexpr std::uint32_t SERVICE_DEMAND_START = 3;
constexpr std::uint32_t SERVICE_DISABLED = 4;

constexpr std::uint32_t SERVICE_ERROR_IGNORE = 0;
constexpr std::uint32_t SERVICE_ERROR_NORMAL = 1;

constexpr std::uint32_t SERVICE_STOPPED = 1;
constexpr std::uint32_t SERVICE_START_PENDING = 2;
constexpr std::uint32_t SERVICE_STOP_PENDING = 3;
constexpr std::uint32_t SERVICE_RUNNING = 4;
constexpr std::uint32_t SERVICE_CONTINUE_PENDING = 5;
constexpr std::uint32_t SERVICE_PAUSE_PENDING = 6;
constexpr std::uint32_t SERVICE_PAUSED = 7;

constexpr std::uint32_t SERVICE_ACCEPT_STOP = 0x1;
constexpr std::uint32_t SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;
constexpr std::uint32_t SERVICE_ACCEPT_SHUTDOWN = 0x4;

constexpr std::uint32_t SERVICE_CONTROL_STOP = 1;
constexpr std::uint32_t SERVICE_CONTROL_PAUSE = 2;
constexpr std::uint32_t SERVICE_CONTROL_CONTINUE = 3;
constexpr std::uint32_t SERVICE_CONTROL_INTERROGATE = 4;
constexpr std::uint32_t SERVICE_CONTROL_SHUTDOWN = 5;

constexpr std::uint32_t NO_ERROR = 0;
constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr std::uint32_t ERROR_INVALID_NAME = 123;
constexpr std::uint32_t ERROR_BAD_EXE_FORMAT = 193;
constexpr std::uint32_t ERROR_DEPENDENT_SERVICES_RUNNING = 1051;
constexpr std::uint32_t ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr std::uint32_t ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr std::uint32_t ERROR_SERVICE_DATABASE_LOCKED = 1055;
constexpr std::uint32_t ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr std::uint32_t ERROR_SERVICE_DISABLED = 1058;
constexpr std::uint32_t ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr std::uint32_t ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr std::uint32_t ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr std::uint32_t ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr std::uint32_t ERROR_EXCEPTION_IN_SERVICE = 1064;
constexpr std::uint32_t ERROR_PROCESS_ABORTED = 1067;
constexpr std::uint32_t ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr std::uint32_t ERROR_SERVICE_EXISTS = 1073;
constexpr std::uint32_t ERROR_SERVICE_NEVER_STARTED = 1077;
constexpr std::uint32_t ERROR_DUPLICATE_SERVICE_NAME = 1078;
constexpr std::uint32_t RPC_S_SERVER_UNAVAILABLE = 1722;

/// The standard Windows text of `code` ("The specified service does not exist as an installed service."),
/// or "Unknown error <code>." for a code this platform never raises.
std::string WindowsErrorText(std::uint32_t code);

/// A failed service control call: Code() is the Windows error code, what() its standard text unless a more
/// telling message was given.
class EServiceError : public std::runtime_error
{
public:
    explicit EServiceError(std::uint32_t code);
    EServiceError(std::uint32_t code, const std::string& message);
    std::uint32_t Code() const { return FCode; }

private:
    std::uint32_t FCode;
};

/// SERVICE_STATUS_PROCESS: what the running service last reported, plus its process id (0 when stopped).
struct TServiceStatus
{
    std::uint32_t ServiceType = SERVICE_WIN32_OWN_PROCESS;
    std::uint32_t CurrentState = SERVICE_STOPPED;
    std::uint32_t ControlsAccepted = 0;
    std::uint32_t Win32ExitCode = 0;
    std::uint32_t ServiceSpecificExitCode = 0;
    std::uint32_t CheckPoint = 0;
    std::uint32_t WaitHint = 0;
    std::uint32_t ProcessId = 0;
};

/// The registered configuration of a service, as kept under SYSTEM\CurrentControlSet\Services\<name>.
struct TServiceConfig
{
    std::string ServiceName;
    std::string DisplayName; ///< empty: the service name
    std::string BinaryPathName;
    std::uint32_t ServiceType = SERVICE_WIN32_OWN_PROCESS;
    std::uint32_t StartType = SERVICE_DEMAND_START;
    std::uint32_t ErrorControl = SERVICE_ERROR_NORMAL;
    std::string ServiceStartName = "LocalSystem";
    std::vector<std::string> Dependencies;
    std::string Description;
};

/// ENUM_SERVICE_STATUS_PROCESS: one row of a listing.
struct TEnumServiceStatus
{
    std::string ServiceName;
    std::string DisplayName;
    TServiceStatus Status;
};

/// What the system start or stop step did with one service.
struct TServiceStepResult
{
    std::string ServiceName;
    std::uint32_t Error = NO_ERROR; ///< NO_ERROR when the service got where the step takes it, else the Windows code
    std::string Message;            ///< the code's text, or a more telling one
    TServiceStatus Status;          ///< its status when the step was done with it
};

class TServiceDatabaseLock;

/// The control side of the service control manager (OpenSCManager and the calls made through it). The
/// database lives in the settings store, the run-time state is asked of each running service over its
/// control socket in ServiceRunDir(). Every failure raises EServiceError with the Windows code. One object per
/// thread.
class TServiceControlManager
{
public:
    /// Opens the settings store; a store that cannot be opened raises EServiceError (ERROR_ACCESS_DENIED).
    TServiceControlManager();
    /// The manager of `machineName`: only this machine's can be reached (empty, its host name or "localhost",
    /// each with or without a leading "\\\\"); any other raises RPC_S_SERVER_UNAVAILABLE, as an unreachable one.
    explicit TServiceControlManager(const std::string& machineName);
    ~TServiceControlManager();
    TServiceControlManager(const TServiceControlManager&) = delete;
    TServiceControlManager& operator=(const TServiceControlManager&) = delete;

    /// Every Win32 service in every state, in the order of the database.
    std::vector<TEnumServiceStatus> EnumServicesStatus();

    /// Registers a service. 1073 when the name exists, 1072 when it is marked for deletion, 1078 when the
    /// display name is another service's, 123 for an empty name or one with a slash or backslash, 87 for an
    /// empty command or a type or start type this platform does not run, 5 when the store is read-only.
    void CreateService(const TServiceConfig& config);
    /// Removes the service at once when stopped; a running one is marked for deletion and removed once it has
    /// stopped (1072 for a second delete meanwhile).
    void DeleteService(const std::string& name);

    TServiceConfig QueryServiceConfig(const std::string& name);
    /// Changes only the start type (SERVICE_AUTO_START, SERVICE_DEMAND_START, SERVICE_DISABLED).
    void ChangeServiceStartType(const std::string& name, std::uint32_t startType);

    /// Stopped when no process answers on the service's socket and none holds its name; a process that holds the
    /// name without answering is start pending (before its first report) or stop pending (it has stopped
    /// serving and not yet ended). After a crash the exit code is 1067.
    TServiceStatus QueryServiceStatus(const std::string& name);

    /// Spawns the service's command detached from the caller and returns once it reports start pending or
    /// running. 1056 when it runs, 1058 when disabled, 1055 while the database is locked, 2/5/193 when the
    /// program cannot be run, 1067 when it ends without reporting, 1053 when it does not report within the
    /// start timeout (the process is then killed).
    void StartService(const std::string& name);
    /// Sends a control code and returns the status the service reports after handling it. 1062 when not
    /// running, 1052 when the control is not accepted, 1061 in a pending state, 1051 for a stop while a
    /// dependent runs.
    TServiceStatus ControlService(const std::string& name, std::uint32_t control);

    /// The services that depend on `name`, directly or through others, dependents before what they depend on.
    std::vector<TEnumServiceStatus> EnumDependentServices(const std::string& name);

    /// Locks the database against starts by anyone (this process included) until the lock is released;
    /// 1055 when someone else holds it.
    std::unique_ptr<TServiceDatabaseLock> LockServiceDatabase();

    /// The system start: starts every service whose start type is automatic, each after the automatic services it
    /// depends on and otherwise by name, and waits for each until it runs, ends, or the start timeout has passed
    /// (1053; it is left as it is). A failure is reported and the others still start; one that already runs
    /// counts as started. Disabled and on-demand services are left alone.
    std::vector<TServiceStepResult> StartAutoStartServices();
    /// The system stop: sends SERVICE_CONTROL_SHUTDOWN to every running service, then waits, within the shutdown
    /// timeout for all of them together, until each one's process is gone; only then is it reported stopped. One
    /// that cannot take the control (1052, 1061) or outlives the wait (1053) is reported and left to the system,
    /// which ends whatever is left.
    std::vector<TServiceStepResult> ShutdownServices();

    /// How long StartService waits for the first report (30 s, as Windows waits).
    void SetStartTimeout(std::chrono::milliseconds timeout);
    /// How long ShutdownServices waits for the services to end (20 s, as Windows waits).
    void SetShutdownTimeout(std::chrono::milliseconds timeout);

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

/// A held lock of the service database; released when destroyed.
class TServiceDatabaseLock
{
public:
    explicit TServiceDatabaseLock(TUniqueFd fd);

private:
    TUniqueFd FFd;
};

/// The service side for one running service (StartServiceCtrlDispatcher, RegisterServiceCtrlHandler and
/// SetServiceStatus in one): claims the name, answers status queries on the control socket and hands control
/// codes to the handler on its own dispatcher thread.
class TServiceControlChannel
{
public:
    /// Runs on the dispatcher thread for each control code the service accepts in its current state (the
    /// channel refuses the others itself). Returns NO_ERROR or a Windows code to send back.
    using THandler = std::function<std::uint32_t(std::uint32_t control)>;

    /// Raises EServiceError: 1056 when another process serves `name`, 5 when the run folder cannot be made.
    TServiceControlChannel(const std::string& name, THandler handler);
    /// Stops the dispatcher thread and removes the socket; the last status reported stays readable. The name stays
    /// claimed by this process until it ends: until then the service reads as stop pending, not stopped.
    ~TServiceControlChannel();
    TServiceControlChannel(const TServiceControlChannel&) = delete;
    TServiceControlChannel& operator=(const TServiceControlChannel&) = delete;

    /// Reports a new status (any thread). ProcessId is filled in.
    void SetStatus(const TServiceStatus& status);
    TServiceStatus Status() const;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

/// Name of the environment variable through which StartService tells the program the service it runs as.
constexpr const char* ServiceNameVariable = "TOVRIN_SERVICE_NAME";

/// $TOVRIN_RUNDIR, else /run/tovrin.
std::string ServiceRunDir();

/// Splits a command line as CommandLineToArgvW does: the first word (the program) ends at the next blank, or
/// at the next quote when it starts with one; the others follow the backslash and quote rules
/// (2n backslashes + quote: n backslashes and a quote toggling; 2n+1: n backslashes and a literal quote).
std::vector<std::string> CommandLineToArgv(const std::string& commandLine);
