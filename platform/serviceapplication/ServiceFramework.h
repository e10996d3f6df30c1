#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "platform/eventloop/EventLoop.h"
#include "platform/serviceapplication/ServiceApplication.h"

// The framework's private parts, shared by its sources.

struct TService::Impl
{
    std::string Name;
    std::string DisplayName;
    std::uint32_t WaitHint = 5000;
    bool AllowStop = true;
    bool AllowPause = true;
    TServiceThread* Thread = nullptr;
};

/// Control requests as the dispatcher hands them to the service thread.
enum class TServiceRequest
{
    Stop,
    Shutdown,
    Pause,
    Continue
};

struct TServiceThread::Impl
{
    std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<TServiceRequest> Requests;
    /// The service thread's loop while the service runs; null before and after. Guarded by Mutex.
    TEventLoop* Loop = nullptr;
    /// Set and cleared by the request handler, on the service thread.
    bool Suspended = false;
    std::atomic<bool> Terminated{false};
    /// Handles one control request on the service thread; set by the application before the thread starts.
    std::function<void(TServiceRequest)> HandleRequest;

    /// Dispatcher thread: queues the request and wakes the service thread, in its loop or suspended.
    void PostRequest(TServiceRequest request)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Requests.push_back(request);
        Wake.notify_all();
        if (Loop != nullptr) {
            Loop->Post([this] { HandleRequests(); });
        }
    }

    /// Service thread, as work of its loop: handles the queued requests, and while the service is paused stays
    /// here, so that neither timers nor posted work run until a request lets it go.
    void HandleRequests();
};
