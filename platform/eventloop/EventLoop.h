#pragma once

#include <cstdint>
#include <functional>
#include <memory>

/// A message loop owned by the thread that creates it: work posted from any thread and the ticks of the timers
/// made on that thread run on it, one at a time, in the order they became due. One loop per thread at most.
class TEventLoop
{
public:
    /// Binds the loop to the calling thread; raises std::logic_error when that thread already has one.
    TEventLoop();
    ~TEventLoop();
    TEventLoop(const TEventLoop&) = delete;
    TEventLoop& operator=(const TEventLoop&) = delete;

    /// The calling thread's loop, or nullptr when it has none.
    static TEventLoop* Current();

    /// Handles posted work and timer ticks until Quit; owning thread only. An exception thrown by the work or a
    /// tick leaves Run; calling Run again goes on with what is still queued.
    void Run();
    /// Makes Run return once the work posted before it has run. Any thread; a Quit before Run ends the next Run.
    void Quit();
    /// Queues `work` to run on the loop. Any thread; work posted by one thread runs in posting order.
    void Post(std::function<void()> work);

private:
    friend class TTimer;
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

/// A timer ticking on the loop of the thread that creates it, like the class library's TTimer: a new timer is
/// enabled with an interval of 1000 ms and ticks once it has a handler; enabling it or changing its interval
/// starts counting the interval anew. Not thread-safe: use it on its owning thread only.
class TTimer
{
public:
    /// Raises std::logic_error when the calling thread has no TEventLoop.
    TTimer();
    ~TTimer();
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    std::uint32_t Interval() const;
    /// Milliseconds between ticks; 0 stops the ticks while it lasts.
    void SetInterval(std::uint32_t milliseconds);
    bool Enabled() const;
    void SetEnabled(bool value);
    /// The tick handler; setting it starts counting anew, an empty one stops the ticks.
    void SetOnTimer(std::function<void()> handler);

private:
    struct Impl;
    std::shared_ptr<Impl> FImpl;
};
