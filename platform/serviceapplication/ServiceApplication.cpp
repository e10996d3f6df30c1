#include "platform/serviceapplication/ServiceApplication.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "platform/convert/Convert.h"
#include "platform/eventloop/EventLoop.h"
#include "platform/serviceapplication/ServiceFramework.h"
#include "platform/servicecontrol/ServiceControl.h"

namespace {

/// The program file's absolute path, as the manager is to run it: in double quotes when it has a blank.
std::string ImagePath()
{
    std::vector<char> path(PATH_MAX + 1);
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), PATH_MAX);
    if (length <= 0) {
        throw EServiceError(ERROR_FILE_NOT_FOUND);
    }
    const std::string file(path.data(), static_cast<std::size_t>(length));
    return file.find(' ') != std::string::npos ? "\"" + file + "\"" : file;
}

sigset_t TerminateSignal()
{
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    return terminate;
}

std::string ErrorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

} // namespace

/// One run of a service under the manager: the status it reports, the dispatcher's handler and the service
/// thread's request handler.
class TServiceRun
{
public:
    TServiceRun(TService& service, TServiceThread& thread) : FService(service), FThread(thread) {}

    void Attach(TServiceControlChannel& channel) { FChannel = &channel; }

    void Report(std::uint32_t state, std::uint32_t exitCode = NO_ERROR)
    {
        const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
                             state == SERVICE_PAUSE_PENDING || state == SERVICE_CONTINUE_PENDING;
        const bool acceptsControls = state == SERVICE_RUNNING || state == SERVICE_PAUSED ||
                                     state == SERVICE_PAUSE_PENDING || state == SERVICE_CONTINUE_PENDING;
        TServiceStatus status;
        status.CurrentState = state;
        status.Win32ExitCode = exitCode;
        status.ControlsAccepted = acceptsControls ? Accepts() : 0;
        status.CheckPoint = pending ? ++FCheckPoint : 0;
        status.WaitHint = pending ? FService.WaitHint() : 0;
        FChannel->SetStatus(status);
    }

    /// Dispatcher thread: only reports the pending state and posts the request, as the framework's control
    /// handler does; the service's own handlers run on the service thread.
    std::uint32_t Dispatch(std::uint32_t control)
    {
        const std::uint32_t state = FChannel->Status().CurrentState;
        switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            Report(SERVICE_STOP_PENDING);
            FThread.FImpl->PostRequest(control == SERVICE_CONTROL_STOP ? TServiceRequest::Stop
                                                                       : TServiceRequest::Shutdown);
            break;
        case SERVICE_CONTROL_PAUSE:
            if (state == SERVICE_RUNNING) {
                Report(SERVICE_PAUSE_PENDING);
                FThread.FImpl->PostRequest(TServiceRequest::Pause);
            }
            break;
        case SERVICE_CONTROL_CONTINUE:
            if (state == SERVICE_PAUSED) {
                Report(SERVICE_CONTINUE_PENDING);
                FThread.FImpl->PostRequest(TServiceRequest::Continue);
            }
            break;
        default:
            break;
        }
        return NO_ERROR;
    }

    /// The system is shutting down (SIGTERM): the manager's shutdown control, unless the service already stops.
    void Shutdown()
    {
        const std::uint32_t state = FChannel->Status().CurrentState;
        if (state != SERVICE_STOP_PENDING && state != SERVICE_STOPPED) {
            Dispatch(SERVICE_CONTROL_SHUTDOWN);
        }
    }

    /// Service thread.
    void Handle(TServiceRequest request)
    {
        auto& thread = *FThread.FImpl;
        switch (request) {
        case TServiceRequest::Stop: {
            bool stopped = true;
            RunLoggingFailure("stop", [&] { FService.OnStop(stopped); });
            if (stopped) {
                thread.Terminated = true;
            } else {
                Report(thread.Suspended ? SERVICE_PAUSED : SERVICE_RUNNING);
            }
            break;
        }
        case TServiceRequest::Shutdown:
            RunLoggingFailure("shutdown", [&] { FService.OnShutdown(); });
            thread.Terminated = true;
            break;
        case TServiceRequest::Pause: {
            bool paused = true;
            RunLoggingFailure("pause", [&] { FService.OnPause(paused); });
            thread.Suspended = paused;
            Report(paused ? SERVICE_PAUSED : SERVICE_RUNNING);
            break;
        }
        case TServiceRequest::Continue: {
            bool continued = true;
            RunLoggingFailure("continue", [&] { FService.OnContinue(continued); });
            thread.Suspended = !continued;
            Report(continued ? SERVICE_RUNNING : SERVICE_PAUSED);
            break;
        }
        }
    }

    /// Runs `handler`, writing an error that leaves it to the event log as the framework does; false then.
    template <class THandler> bool RunLoggingFailure(const char* step, THandler handler)
    {
        try {
            handler();
            return true;
        } catch (...) {
            FService.LogMessage(std::string("Service failed on ") + step + ": " + ErrorText(std::current_exception()));
            return false;
        }
    }

private:
    std::uint32_t Accepts() const
    {
        return (FService.AllowStop() ? SERVICE_ACCEPT_STOP : 0) |
               (FService.AllowPause() ? SERVICE_ACCEPT_PAUSE_CONTINUE : 0) | SERVICE_ACCEPT_SHUTDOWN;
    }

    TService& FService;
    TServiceThread& FThread;
    TServiceControlChannel* FChannel = nullptr;
    std::uint32_t FCheckPoint = 0;
};

struct TServiceApplication::Impl
{
    std::vector<std::string> Args;
    std::unique_ptr<TEventLoop> OwnLoop;
    TEventLoop* MainLoop = nullptr;

    bool HasSwitch(const std::string& name) const
    {
        for (std::size_t i = 1; i < Args.size(); ++i) {
            std::string word = Args[i];
            if (!word.empty() && (word[0] == '/' || word[0] == '-')) {
                word.erase(0, 1);
            }
            if (UpperCase(word) == name) {
                return true;
            }
        }
        return false;
    }

    int Install(TService& service, bool silent);
    int Uninstall(TService& service, bool silent);
    int RunService(TService& service, const std::string& runName);
};

TServiceApplication::TServiceApplication(int argc, char** argv) : FImpl(std::make_unique<Impl>())
{
    FImpl->Args.assign(argv, argv + argc);
    // Started by the manager: SIGTERM is to reach the service's shutdown, not end the process, so it is blocked
    // before any thread exists (threads take the mask of the thread that makes them) and taken by Run.
    if (const char* runName = std::getenv(ServiceNameVariable); runName != nullptr && *runName != '\0') {
        const sigset_t terminate = TerminateSignal();
        pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
    }
    FImpl->MainLoop = TEventLoop::Current();
    if (FImpl->MainLoop == nullptr) {
        FImpl->OwnLoop = std::make_unique<TEventLoop>();
        FImpl->MainLoop = FImpl->OwnLoop.get();
    }
}

TServiceApplication::~TServiceApplication() = default;

int TServiceApplication::Run(TService& service)
{
    const bool silent = FImpl->HasSwitch("SILENT");
    if (FImpl->HasSwitch("INSTALL")) {
        return FImpl->Install(service, silent);
    }
    if (FImpl->HasSwitch("UNINSTALL")) {
        return FImpl->Uninstall(service, silent);
    }
    const char* runName = std::getenv(ServiceNameVariable);
    if (runName == nullptr || *runName == '\0') {
        const std::string program = FImpl->Args.empty() ? "the program" : FImpl->Args[0];
        std::fprintf(stderr, "%s: %s\nInstall the service with \"%s /INSTALL\" and start it with \"sc start %s\".\n",
                     service.Name().c_str(), WindowsErrorText(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT).c_str(),
                     program.c_str(), service.Name().c_str());
        return 1;
    }
    // The name the manager started us under (an own-process service answers to whatever name it was
    // installed as); programs this service starts must not think the manager started them.
    const std::string name = runName;
    ::unsetenv(ServiceNameVariable);
    return FImpl->RunService(service, name);
}

void TServiceApplication::PostToMainThread(std::function<void()> work)
{
    FImpl->MainLoop->Post(std::move(work));
}

int TServiceApplication::Impl::Install(TService& service, bool silent)
{
    try {
        TServiceConfig config;
        config.ServiceName = service.Name();
        config.DisplayName = service.DisplayName();
        config.BinaryPathName = ImagePath();
        config.ServiceType = SERVICE_WIN32_OWN_PROCESS;
        config.StartType = SERVICE_AUTO_START;
        config.ErrorControl = SERVICE_ERROR_NORMAL;
        config.ServiceStartName = "LocalSystem";
        TServiceControlManager().CreateService(config);
        service.AfterInstall();
    } catch (...) {
        if (!silent) {
            std::fprintf(stderr, "Service \"%s\" failed to install with error: \"%s\"\n", service.Name().c_str(),
                         ErrorText(std::current_exception()).c_str());
        }
        return 1;
    }
    if (!silent) {
        std::fprintf(stderr, "Service installed successfully\n");
    }
    return 0;
}

int TServiceApplication::Impl::Uninstall(TService& service, bool silent)
{
    try {
        TServiceControlManager().DeleteService(service.Name());
    } catch (...) {
        if (!silent) {
            std::fprintf(stderr, "Service \"%s\" failed to uninstall with error: \"%s\"\n", service.Name().c_str(),
                         ErrorText(std::current_exception()).c_str());
        }
        return 1;
    }
    if (!silent) {
        std::fprintf(stderr, "Service uninstalled successfully\n");
    }
    return 0;
}

int TServiceApplication::Impl::RunService(TService& service, const std::string& runName)
{
    TServiceThread thread;
    TServiceRun run(service, thread);
    thread.FImpl->HandleRequest = [&run](TServiceRequest request) { run.Handle(request); };
    std::uint32_t exitCode = NO_ERROR;
    {
        std::unique_ptr<TServiceControlChannel> channel;
        try {
            channel = std::make_unique<TServiceControlChannel>(
                runName, [&run](std::uint32_t control) { return run.Dispatch(control); });
        } catch (const std::exception& e) {
            service.LogMessage(e.what());
            return 1;
        }
        run.Attach(*channel);
        run.Report(SERVICE_START_PENDING);

        // The system sends SIGTERM to every process when it shuts down; for the service that is the manager's
        // shutdown control. Every thread leaves it to this one (see the constructor).
        const sigset_t terminate = TerminateSignal();
        std::atomic<bool> serving{true};
        std::thread terminator([&] {
            int signal = 0;
            while (sigwait(&terminate, &signal) == 0 && serving) {
                run.Shutdown();
            }
        });

        service.FImpl->Thread = &thread;
        std::thread serviceThread([&] {
            TEventLoop loop;
            {
                std::lock_guard<std::mutex> lock(thread.FImpl->Mutex);
                thread.FImpl->Loop = &loop;
                // A request that came before the loop was there (a shutdown at once) is handled first thing.
                if (!thread.FImpl->Requests.empty()) {
                    loop.Post([&thread] { thread.FImpl->HandleRequests(); });
                }
            }
            run.Report(SERVICE_RUNNING);
            if (!run.RunLoggingFailure("execute", [&] { service.OnExecute(thread); })) {
                exitCode = ERROR_EXCEPTION_IN_SERVICE;
            }
            // From here on the manager refuses controls, and none can reach a loop that is going away.
            run.Report(SERVICE_STOP_PENDING);
            {
                std::lock_guard<std::mutex> lock(thread.FImpl->Mutex);
                thread.FImpl->Loop = nullptr;
            }
            MainLoop->Quit();
        });
        for (bool done = false; !done;) {
            done = run.RunLoggingFailure("main thread", [&] { MainLoop->Run(); });
        }
        serviceThread.join();
        serving = false;
        // SIGTERM is blocked and the thread waits for it in sigwait: this wakes it to see `serving` false.
        pthread_kill(terminator.native_handle(), SIGTERM); // NOLINT(bugprone-bad-signal-to-kill-thread)
        terminator.join();
        service.FImpl->Thread = nullptr;
        run.Report(SERVICE_STOPPED, exitCode);
    }
    // A service deleted while it ran goes now that it has stopped; a failure here changes nothing for us.
    try {
        TServiceControlManager().QueryServiceStatus(runName);
    } catch (const std::exception&) {
    }
    return 0;
}
