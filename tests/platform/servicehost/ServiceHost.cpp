// A small service for the framework's tests. It writes what happens to it, one line each, to the journal file
// named after "--journal": a timer on the service thread ("timer N"), and work that a thread of its own posts
// to the service thread ("posted N" when posted, "tick N" when run).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/eventloop/EventLoop.h"
#include "platform/serviceapplication/ServiceApplication.h"

namespace {

// Write is called from the service thread, the main thread and the ticker. Where() adds a suffix
// when a handler runs on another thread than the one that entered OnExecute, so a journal without
// suffixes shows that the calls arrived where they should.
class TTestService : public TService
{
public:
    TTestService(TServiceApplication& application, std::string journal, bool failExecute, bool refuseStop)
        : FApplication(application), FJournal(std::move(journal)), FFailExecute(failExecute), FRefuseStop(refuseStop)
    {
        SetName("Tovrin_TestService");
        SetDisplayName("Tovrin Test Service");
    }

    void AfterInstall() override { Write("after-install"); }

    void OnExecute(TServiceThread& thread) override
    {
        // Set before the timer and the ticker start, because their callbacks compare with it in
        // Where().
        FServiceThread = std::this_thread::get_id();
        Write("execute");
        if (FFailExecute) {
            // Raised before the ticker exists, so no thread is left to join.
            throw std::runtime_error("boom");
        }
        // The main thread's queue carries what the service module runs there (its replay timer).
        FApplication.PostToMainThread([this, mainThread = FMainThread] {
            Write(std::string("main-thread work") +
                  (std::this_thread::get_id() == mainThread ? "" : " off the main thread"));
        });
        TTimer timer;
        timer.SetInterval(20);
        int timerTicks = 0;
        timer.SetOnTimer([&] { Write("timer " + std::to_string(++timerTicks) + Where()); });
        std::atomic<bool> done{false};
        std::thread ticker([&] {
            for (int tick = 1; !done; ++tick) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                Write("posted " + std::to_string(tick));
                thread.Post([this, tick] { Write("tick " + std::to_string(tick) + Where()); });
            }
        });
        while (!thread.Terminated()) {
            thread.ProcessRequests(true);
        }
        done = true;
        // The ticker uses done and thread by reference, so it must end before this method returns;
        // destroying a joinable std::thread would also end the process. It looks at done only
        // between rounds, so one more "posted" line can still follow the loop.
        ticker.join();
        Write("execute-end");
    }

    void OnStop(bool& stopped) override
    {
        Write("stop" + Where());
        if (FRefuseStop && !FRefused) {
            // Only the first stop is refused, so a second one can end the service.
            FRefused = true;
            stopped = false;
            Write("stop refused");
        }
    }

    void OnShutdown() override { Write("shutdown" + Where()); }
    void OnPause(bool&) override { Write("pause" + Where()); }
    void OnContinue(bool&) override { Write("continue" + Where()); }

private:
    std::string Where() const { return std::this_thread::get_id() == FServiceThread ? "" : " off the service thread"; }

    void Write(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(FMutex);
        // Opened and closed for each line, so that a reader sees the line at once and it survives
        // a killed process.
        if (FILE* file = std::fopen(FJournal.c_str(), "a")) {
            std::fprintf(file, "%s\n", line.c_str());
            std::fclose(file);
        }
    }

    TServiceApplication& FApplication;
    // Taken while the object is built, which main() does before Run.
    const std::thread::id FMainThread = std::this_thread::get_id();
    std::string FJournal;
    bool FFailExecute;
    bool FRefuseStop;
    bool FRefused = false;
    std::thread::id FServiceThread;
    std::mutex FMutex;
};

} // namespace

int main(int argc, char** argv)
{
    std::string journal = "/dev/null";
    bool failExecute = false;
    bool refuseStop = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A "--journal" without a name after it is passed over, and the lines go to /dev/null.
        if (arg == "--journal" && i + 1 < argc) {
            journal = argv[++i];
        } else if (arg == "--fail-execute") {
            failExecute = true;
        } else if (arg == "--refuse-stop") {
            refuseStop = true;
        }
    }
    TServiceApplication application(argc, argv);
    TTestService service(application, journal, failExecute, refuseStop);
    return application.Run(service);
}
