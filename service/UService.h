#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/eventloop/EventLoop.h"
#include "platform/serviceapplication/ServiceApplication.h"

class TDM_BS2API;
class TDM_Comuns;
class TJsonValue;

/// The ticket service: keeps the BioStar 2 event stream open on the refresh schedule and prints at most one
/// ticket per user and day for each event of a mapped device. Make it on the main thread after the service
/// application, so that its replay timer ticks on the main thread's loop.
class TKestrune_Service : public TService
{
public:
    /// Runs the creation handler: the program-wide names, the service name and display name.
    TKestrune_Service();
    ~TKestrune_Service() override;

    void AfterInstall() override;
    void OnExecute(TServiceThread& thread) override;

    /// The scheduled job: (re)signs in and (re)opens the event stream. Runs one at a time, from the service
    /// thread (schedule) or the main thread (retries); a failed run arms the replay timer. Raises only when the
    /// settings key cannot be opened.
    void TimerRefreshSocket();
    /// Tick of the replay timer (main thread): disarms it and runs the refresh again.
    void TimerRefreshSocket_ReplayTimer();

    /// Armed after a failed refresh; 10 s, on the main thread's loop.
    TTimer TimerRefreshSocket_Replay;

private:
    void ServiceCreate();
    void ServiceAfterInstall();
    void ServiceExecute(TServiceThread& thread);
    /// The event-stream callback, on the stream's reader thread, one frame at a time. Lets no error out.
    void WebSocketEvent(const TJsonValue* jv);
    /// Logs a stream that ended by itself (the server's close, a bad frame, a network failure), on the
    /// stream's reader thread.
    void WebSocketClosed(int statusCode, const std::string& reason);
    /// The part of WebSocketEvent under its error guard; raises what the event's log line reports.
    void HandleEvent(const std::string& deviceId, const std::string& tnaKey, const std::string& userId);
    /// Arms the replay timer on the main thread's loop, whichever thread the failed run is on.
    void ArmReplay();

    TEventLoop* FMainLoop;
    // Runs of the refresh never overlap. The event handler never takes this lock: the refresh closes the
    // stream while holding it, and closing waits for a running handler.
    std::mutex FRefreshLock;
    std::int32_t RefreshCount = 0;
    // One frame at a time, so that the read, the marker and the print of one event are done before the next
    // event of that user is read. The refresh never takes this lock.
    std::mutex FEventLock;
};

// The program's modules, made by the program entry in this order and living until it ends.
extern TDM_BS2API* DM_BS2API;
extern TDM_Comuns* DM_Comuns;
extern TKestrune_Service* Kestrune_Service;
