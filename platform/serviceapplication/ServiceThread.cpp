#include "platform/serviceapplication/ServiceApplication.h"

#include "platform/serviceapplication/ServiceFramework.h"

TServiceThread::TServiceThread() : FImpl(std::make_unique<Impl>()) {}

TServiceThread::~TServiceThread() = default;

bool TServiceThread::Terminated() const
{
    return FImpl->Terminated;
}

void TServiceThread::ProcessRequests(bool waitForMessage)
{
    std::unique_lock<std::mutex> lock(FImpl->Mutex);
    for (;;) {
        if (FImpl->Terminated) {
            return;
        }
        // Control requests first: a stop must not wait behind a queue of work.
        if (!FImpl->Requests.empty()) {
            const TServiceRequest request = FImpl->Requests.front();
            FImpl->Requests.pop_front();
            lock.unlock();
            FImpl->HandleRequest(request);
            lock.lock();
            continue;
        }
        // A suspended thread runs nothing else: that is what holds a paused service's schedule.
        if (!FImpl->Suspended && !FImpl->Work.empty()) {
            auto work = std::move(FImpl->Work.front());
            FImpl->Work.pop_front();
            lock.unlock();
            work();
            lock.lock();
            continue;
        }
        if (!waitForMessage && !FImpl->Suspended) {
            return;
        }
        FImpl->Wake.wait(lock);
    }
}

void TServiceThread::Post(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(FImpl->Mutex);
        FImpl->Work.push_back(std::move(work));
    }
    FImpl->Wake.notify_all();
}
