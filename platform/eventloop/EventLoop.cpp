#include "platform/eventloop/EventLoop.h"

#include <chrono>
#include <stdexcept>
#include <utility> // before Asio: Boost 1.74 under C++20 misses it otherwise

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace net = boost::asio;

namespace {
thread_local TEventLoop* CurrentLoop = nullptr;
}

struct TEventLoop::Impl
{
    net::io_context FIo{1};
    // Keeps Run waiting while nothing is queued, as a message loop waits for its next message.
    net::executor_work_guard<net::io_context::executor_type> FWork = net::make_work_guard(FIo);
};

TEventLoop::TEventLoop() : FImpl(std::make_unique<Impl>())
{
    if (CurrentLoop != nullptr) {
        throw std::logic_error("This thread already has an event loop");
    }
    CurrentLoop = this;
}

TEventLoop::~TEventLoop()
{
    if (CurrentLoop == this) {
        CurrentLoop = nullptr;
    }
}

TEventLoop* TEventLoop::Current()
{
    return CurrentLoop;
}

void TEventLoop::Run()
{
    FImpl->FIo.restart();
    FImpl->FIo.run();
}

void TEventLoop::Quit()
{
    // Posted rather than stopping at once, so that work queued before the Quit still runs.
    net::post(FImpl->FIo, [impl = FImpl.get()] { impl->FIo.stop(); });
}

void TEventLoop::Post(std::function<void()> work)
{
    net::post(FImpl->FIo, std::move(work));
}

struct TTimer::Impl : std::enable_shared_from_this<TTimer::Impl>
{
    explicit Impl(net::io_context& io) : FTimer(io) {}

    /// Drops any pending tick and starts counting the interval from now, when the timer may tick.
    void Restart()
    {
        ++FGeneration;
        FTimer.cancel();
        if (FEnabled && FInterval > 0 && FOnTimer) {
            Wait();
        }
    }

    void Wait()
    {
        FTimer.expires_after(std::chrono::milliseconds(FInterval));
        // A tick that completed just before a Restart or the timer's end may still be queued; the weak pointer
        // and the generation make it a no-op.
        FTimer.async_wait([weak = weak_from_this(), generation = FGeneration](const boost::system::error_code& ec) {
            auto self = weak.lock();
            if (ec || !self || self->FGeneration != generation) {
                return;
            }
            self->Wait();
            // A copy, since the handler may replace itself.
            auto handler = self->FOnTimer;
            handler();
        });
    }

    net::steady_timer FTimer;
    std::uint32_t FInterval = 1000;
    bool FEnabled = true;
    std::function<void()> FOnTimer;
    std::uint64_t FGeneration = 0;
};

TTimer::TTimer()
{
    TEventLoop* loop = TEventLoop::Current();
    if (loop == nullptr) {
        throw std::logic_error("A timer needs an event loop on its thread");
    }
    FImpl = std::make_shared<Impl>(loop->FImpl->FIo);
}

TTimer::~TTimer() = default;

std::uint32_t TTimer::Interval() const
{
    return FImpl->FInterval;
}

void TTimer::SetInterval(std::uint32_t milliseconds)
{
    if (milliseconds != FImpl->FInterval) {
        FImpl->FInterval = milliseconds;
        FImpl->Restart();
    }
}

bool TTimer::Enabled() const
{
    return FImpl->FEnabled;
}

void TTimer::SetEnabled(bool value)
{
    if (value != FImpl->FEnabled) {
        FImpl->FEnabled = value;
        FImpl->Restart();
    }
}

void TTimer::SetOnTimer(std::function<void()> handler)
{
    FImpl->FOnTimer = std::move(handler);
    FImpl->Restart();
}
