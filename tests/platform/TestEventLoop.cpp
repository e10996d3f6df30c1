/*
 * Runs real event loops with short timers and checks on which thread, in which order and how soon
 * their callbacks run. A loop belongs to the thread that creates it, timers made there tick while
 * Run() is active, and Post() and Quit() may be called from other threads. Each test creates its
 * loop first, then a deadline that ends Run() if the expected event does not come, and looks at
 * the results after Run() or a join. Time checks use lower bounds, because a busy machine may
 * deliver a tick late.
 */
#include "platform/eventloop/EventLoop.h"

#include <atomic>
#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

/// Quits the calling thread's loop after `limit`, so that a test waiting for ticks cannot hang.
class TDeadline
{
public:
    // Needs a loop on the calling thread already, and that loop must outlive this object. The
    // callback keeps `this`, so the object has to stay where it was built.
    explicit TDeadline(std::chrono::milliseconds limit)
    {
        TEventLoop* loop = TEventLoop::Current();
        FTimer.SetInterval(static_cast<std::uint32_t>(limit.count()));
        FTimer.SetOnTimer([this, loop] {
            // Set before Quit(), so that once Run() returns the test can tell a time-out from the
            // expected end.
            FExpired = true;
            loop->Quit();
        });
    }
    bool Expired() const { return FExpired; }

private:
    TTimer FTimer;
    bool FExpired = false;
};

TEST(EventLoop, TicksArriveOnTheThreadThatMadeTheTimer)
{
    std::vector<std::thread::id> tickThreads;
    std::thread::id owner;
    bool expired = false;
    // The worker owns the loop and the timers. What it writes to the captured variables is read
    // after join(), so no lock is needed.
    std::thread worker([&] {
        owner = std::this_thread::get_id();
        TEventLoop loop;
        TDeadline deadline(2s);
        TTimer timer;
        timer.SetInterval(5);
        timer.SetOnTimer([&] {
            tickThreads.push_back(std::this_thread::get_id());
            if (tickThreads.size() == 3) {
                loop.Quit();
            }
        });
        loop.Run();
        expired = deadline.Expired();
    });
    worker.join();

    ASSERT_FALSE(expired);
    EXPECT_EQ(tickThreads, std::vector<std::thread::id>(3, owner));
    EXPECT_NE(owner, std::this_thread::get_id());
}

TEST(EventLoop, DisabledTimerStopsTicking)
{
    TEventLoop loop;
    TDeadline deadline(2s);
    TTimer timer;
    int ticks = 0;
    timer.SetInterval(5);
    // The timer is switched off from inside its own callback, while the loop is still handling
    // that tick.
    timer.SetOnTimer([&] {
        ++ticks;
        timer.SetEnabled(false);
    });
    // Long enough for several more ticks had the timer kept going.
    TTimer window;
    window.SetInterval(60);
    window.SetOnTimer([&] { loop.Quit(); });

    loop.Run();

    ASSERT_FALSE(deadline.Expired());
    // At 5 ms a timer that kept going would tick about twelve times within the 60 ms window.
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(timer.Enabled());
}

struct TRestartCase
{
    std::string Name;
    // A plain function pointer is enough, since the lambdas below capture nothing.
    void (*Change)(TTimer&);
    std::chrono::milliseconds Expected; // from the change to the next tick, at least
    // GoogleTest finds this by its name and prints the case as text instead of raw bytes.
    friend void PrintTo(const TRestartCase& c, std::ostream* os) { *os << c.Name; }
};

class EventLoopRestart : public testing::TestWithParam<TRestartCase>
{
};

TEST_P(EventLoopRestart, CountsTheIntervalAnewFromTheChange)
{
    TEventLoop loop;
    TDeadline deadline(2s);
    TTimer timer;
    TClock::time_point changedAt;
    TClock::time_point tickedAt;
    timer.SetInterval(80);
    timer.SetOnTimer([&] {
        tickedAt = TClock::now();
        loop.Quit();
    });
    // Half-way through the first interval: a timer that kept its old count would tick 40 ms after the change.
    TTimer change;
    change.SetInterval(40);
    change.SetOnTimer([&] {
        // Has to run once only: repeated every 40 ms, the change would restart the longer interval
        // each time and `timer` would never tick.
        change.SetEnabled(false);
        changedAt = TClock::now();
        GetParam().Change(timer);
    });

    loop.Run();

    ASSERT_FALSE(deadline.Expired());
    // Re-enabling at 40 ms puts the tick at 120 ms or later from the start, and changing the
    // interval to 120 ms puts it at 160 ms or later. Only the distance from the change is checked.
    EXPECT_GE(tickedAt - changedAt, GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Changes, EventLoopRestart,
                         testing::Values(TRestartCase{"Reenabled",
                                                      [](TTimer& timer) {
                                                          timer.SetEnabled(false);
                                                          timer.SetEnabled(true);
                                                      },
                                                      80ms},
                                         TRestartCase{"IntervalChanged", [](TTimer& timer) { timer.SetInterval(120); },
                                                      120ms}),
                         [](const testing::TestParamInfo<TRestartCase>& c) { return c.param.Name; });

TEST(EventLoop, PostsFromOtherThreadsRunOnTheLoopInPostingOrder)
{
    constexpr int Threads = 4;
    constexpr int PerThread = 1000;
    TEventLoop loop;
    TDeadline deadline(5s);
    const std::thread::id loopThread = std::this_thread::get_id();
    // One list for each poster. The posted work alone appends to them, and it runs on the loop's
    // thread, so the lists need no lock.
    std::vector<std::vector<int>> seen(Threads);
    bool allOnLoopThread = true;
    // fetch_add returns the count before adding, so of four posters the one that gets 3 is the
    // last to finish.
    std::atomic<int> finished{0};

    std::vector<std::thread> posters;
    for (int t = 0; t < Threads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i) {
                loop.Post([&, t, i] {
                    allOnLoopThread = allOnLoopThread && std::this_thread::get_id() == loopThread;
                    seen[t].push_back(i);
                });
            }
            // The last poster quits only after every thread's work is queued.
            if (finished.fetch_add(1) == Threads - 1) {
                loop.Quit();
            }
        });
    }
    loop.Run();
    for (auto& poster : posters) {
        poster.join();
    }

    ASSERT_FALSE(deadline.Expired());
    EXPECT_TRUE(allOnLoopThread);
    std::vector<int> inOrder(PerThread);
    for (int i = 0; i < PerThread; ++i) {
        inOrder[i] = i;
    }
    // Order is promised within one poster; how the work of different threads mixes is left open.
    for (int t = 0; t < Threads; ++t) {
        EXPECT_EQ(seen[t], inOrder) << "thread " << t;
    }
}

TEST(EventLoop, QuitFromAnotherThreadEndsRunAfterEarlierWork)
{
    // The loop lives on the worker's stack, so its address is handed over by a promise, and the
    // end of Run() is reported by another, which can be waited for with a limit.
    std::promise<TEventLoop*> started;
    std::promise<bool> ended;
    std::thread worker([&] {
        TEventLoop loop;
        TDeadline deadline(5s);
        // Comes before Run(), so the post and the quit may reach a loop that is not running yet;
        // neither may be lost.
        started.set_value(&loop);
        loop.Run();
        ended.set_value(!deadline.Expired());
    });
    TEventLoop* loop = started.get_future().get();
    bool earlierWorkRan = false;
    loop->Post([&] { earlierWorkRan = true; });
    // After this call the worker may leave Run() and destroy the loop, so the pointer must not be
    // used again.
    loop->Quit();

    auto endedInTime = ended.get_future();
    ASSERT_EQ(endedInTime.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(endedInTime.get());
    worker.join();
    EXPECT_TRUE(earlierWorkRan);
}

} // namespace
