#include "platform/serviceapplication/ServiceApplication.h"

#include <stdexcept>

#include "platform/serviceapplication/ServiceFramework.h"

TServiceThread::TServiceThread() : FImpl(std::make_unique<Impl>()) {}

TServiceThread::~TServiceThread() = default;

bool TServiceThread::Terminated() const
{
    return FImpl->Terminated;
}

void TServiceThread::ProcessRequests(bool waitForMessage)
{
    TEventLoop* loop = TEventLoop::Current();
    if (FImpl->Terminated || loop == nullptr) {
        return;
    }
    if (waitForMessage) {
        // Run returns when the request handler quits the loop at a stop; anything else goes round again.
        while (!FImpl->Terminated) {
            loop->Run();
        }
    } else {
        // A Quit queued behind what is there now: Run handles exactly that much.
        loop->Quit();
        loop->Run();
    }
}

void TServiceThread::Post(std::function<void()> work)
{
    std::lock_guard<std::mutex> lock(FImpl->Mutex);
    if (FImpl->Loop == nullptr) {
        throw std::logic_error("The service is not running");
    }
    FImpl->Loop->Post(std::move(work));
}

void TServiceThread::Impl::HandleRequests()
{
    std::unique_lock<std::mutex> lock(Mutex);
    for (;;) {
        if (Terminated) {
            if (Loop != nullptr) {
                Loop->Quit();
            }
            return;
        }
        if (!Requests.empty()) {
            const TServiceRequest request = Requests.front();
            Requests.pop_front();
            lock.unlock();
            HandleRequest(request);
            lock.lock();
            continue;
        }
        if (!Suspended) {
            return;
        }
        Wake.wait(lock);
    }
}
