// A service whose reports the test chooses, for waiting on its states. It starts with start pending reports
// whose checkpoint counts up ("--start-steps N", one every "--step-ms"), or stays at the first one
// ("--frozen"); pending states carry "--wait-hint MS". "--refuse-stop" leaves stop out of what it accepts,
// "--no-pause" pause and continue. Stop, pause and continue each go through their pending state for one step.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/servicecontrol/ServiceControl.h"

namespace {

struct TOptions
{
    int StartSteps = 1;
    bool Frozen = false;
    std::uint32_t WaitHint = 1000;
    int StepMs = 50;
    bool AcceptStop = true;
    bool AcceptPause = true;
};

TOptions ReadOptions(int argc, char** argv)
{
    TOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--start-steps" && hasValue) {
            options.StartSteps = std::atoi(argv[++i]);
        } else if (arg == "--step-ms" && hasValue) {
            options.StepMs = std::atoi(argv[++i]);
        } else if (arg == "--wait-hint" && hasValue) {
            options.WaitHint = static_cast<std::uint32_t>(std::atoi(argv[++i]));
        } else if (arg == "--frozen") {
            options.Frozen = true;
        } else if (arg == "--refuse-stop") {
            options.AcceptStop = false;
        } else if (arg == "--no-pause") {
            options.AcceptPause = false;
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    const TOptions options = ReadOptions(argc, argv);
    const char* name = std::getenv(ServiceNameVariable);
    if (name == nullptr) {
        return 1;
    }
    std::uint32_t accepts = SERVICE_ACCEPT_SHUTDOWN;
    accepts |= options.AcceptStop ? SERVICE_ACCEPT_STOP : 0;
    accepts |= options.AcceptPause ? SERVICE_ACCEPT_PAUSE_CONTINUE : 0;

    std::mutex mutex;
    std::condition_variable requested;
    std::deque<std::uint32_t> requests;
    TServiceControlChannel* channel = nullptr;
    auto report = [&](std::uint32_t state, std::uint32_t checkPoint) {
        TServiceStatus status;
        status.CurrentState = state;
        const bool pending = state != SERVICE_STOPPED && state != SERVICE_RUNNING && state != SERVICE_PAUSED;
        status.ControlsAccepted = state == SERVICE_RUNNING || state == SERVICE_PAUSED ? accepts : 0;
        status.CheckPoint = checkPoint;
        status.WaitHint = pending ? options.WaitHint : 0;
        channel->SetStatus(status);
    };
    auto step = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(options.StepMs)); };

    TServiceControlChannel serving(name, [&](std::uint32_t control) {
        // The pending state is in place before the manager's reply, as a framework's control handler does it.
        switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            report(SERVICE_STOP_PENDING, 1);
            break;
        case SERVICE_CONTROL_PAUSE:
            report(SERVICE_PAUSE_PENDING, 1);
            break;
        case SERVICE_CONTROL_CONTINUE:
            report(SERVICE_CONTINUE_PENDING, 1);
            break;
        default:
            return NO_ERROR;
        }
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(control);
        requested.notify_one();
        return NO_ERROR;
    });
    channel = &serving;

    report(SERVICE_START_PENDING, 1);
    if (options.Frozen) {
        // Start pending takes no control, so nothing ends this but the test.
        std::unique_lock<std::mutex> lock(mutex);
        requested.wait(lock, [] { return false; });
    }
    for (int checkPoint = 2; checkPoint <= options.StartSteps; ++checkPoint) {
        step();
        report(SERVICE_START_PENDING, static_cast<std::uint32_t>(checkPoint));
    }
    step();
    report(SERVICE_RUNNING, 0);

    for (;;) {
        std::uint32_t control = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            requested.wait(lock, [&] { return !requests.empty(); });
            control = requests.front();
            requests.pop_front();
        }
        step();
        if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
            report(SERVICE_STOPPED, 0);
            return 0;
        }
        report(control == SERVICE_CONTROL_PAUSE ? SERVICE_PAUSED : SERVICE_RUNNING, 0);
    }
}
