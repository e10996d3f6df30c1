#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TServiceThread;

/// Kinds of event-log entries.
enum class TEventLogType
{
    Error,
    Warning,
    Information
};

/// A service of the service framework (the class library's TService): names, what it accepts, and the
/// handlers the framework calls. The service module derives from it; its constructor is the creation handler
/// (set Name and DisplayName there). Defaults as the framework's: own process, automatic start, wait hint
/// 5000 ms, stop, pause/continue and shutdown accepted.
class TService
{
public:
    TService();
    virtual ~TService();
    TService(const TService&) = delete;
    TService& operator=(const TService&) = delete;

    const std::string& Name() const;
    void SetName(const std::string& name);
    /// The service name when none was set.
    const std::string& DisplayName() const;
    void SetDisplayName(const std::string& displayName);
    std::uint32_t WaitHint() const;
    void SetWaitHint(std::uint32_t milliseconds);
    bool AllowStop() const;
    void SetAllowStop(bool allow);
    bool AllowPause() const;
    void SetAllowPause(bool allow);

    /// The thread of the running service; null while it does not run.
    TServiceThread* ServiceThread() const;

    /// Writes an entry to the event log stand-in: syslog (daemon facility) and stderr. Any thread.
    void LogMessage(const std::string& message, TEventLogType type = TEventLogType::Error) const;

    /// After the INSTALL switch has registered the service; main thread. An error fails the install.
    virtual void AfterInstall();
    /// The service's work, on the service thread, once per start. The default handles requests until the
    /// service is told to stop. An error that leaves it goes to the event log and the service stops.
    virtual void OnExecute(TServiceThread& thread);
    /// Stop request, on the service thread; leave `stopped` true to let the service stop.
    virtual void OnStop(bool& stopped);
    /// The system shuts down, on the service thread; the service then stops.
    virtual void OnShutdown();
    /// Pause request, on the service thread; leave `paused` true to suspend the service thread.
    virtual void OnPause(bool& paused);
    /// Continue request, on the service thread; leave `continued` true to run again.
    virtual void OnContinue(bool& continued);

private:
    friend class TServiceApplication;
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

/// The thread that runs a service (the framework's TServiceThread): OnExecute runs on it, with a TEventLoop
/// of its own that carries the control requests, work posted to it and the ticks of timers made on it. While
/// the service is paused the thread is suspended: it waits for the next control request, and timers and
/// posted work wait with it.
class TServiceThread
{
public:
    ~TServiceThread();
    TServiceThread(const TServiceThread&) = delete;
    TServiceThread& operator=(const TServiceThread&) = delete;

    /// Set once a stop or shutdown has been accepted; OnExecute should then return.
    bool Terminated() const;
    /// Runs the service thread's loop (service thread only). With `waitForMessage` it keeps handling, blocking
    /// for more, until the thread is terminated; without, it handles what is queued and returns. An exception
    /// from posted work or a tick leaves it.
    void ProcessRequests(bool waitForMessage);
    /// Queues `work` for the service thread (any thread, while the service runs); it runs inside
    /// ProcessRequests.
    void Post(std::function<void()> work);

private:
    friend class TServiceApplication;
    friend class TServiceRun;
    TServiceThread();
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

/// The service program's application object (the framework's TServiceApplication). Run reads the command
/// line: "INSTALL" registers the service, "UNINSTALL" removes it, "SILENT" keeps their messages off stderr
/// (any letter case, with or without a leading "/" or "-"); without a switch the program runs the service when
/// the service control manager started it, and otherwise says how to install and start it. Create it first
/// thing on the main thread: it gives that thread its TEventLoop (unless it has one), so that timers of the
/// modules made after it tick on the main thread while the service runs. When the manager started the program,
/// SIGTERM (the system shutting down) is taken as the manager's shutdown control: the service stops and the
/// program ends cleanly.
class TServiceApplication
{
public:
    TServiceApplication(int argc, char** argv);
    ~TServiceApplication();
    TServiceApplication(const TServiceApplication&) = delete;
    TServiceApplication& operator=(const TServiceApplication&) = delete;

    /// Installs, uninstalls or runs `service`; returns the program's exit code. While the service runs the
    /// calling (main) thread runs its loop until the service has stopped; an error that leaves work of that
    /// loop goes to the event log, and the loop goes on.
    int Run(TService& service);

    /// Queues `work` for the main thread's loop (any thread).
    void PostToMainThread(std::function<void()> work);

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};
