#pragma once

#include "tools/bs2sim/Bs2Simulator.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

/// One open event stream as the state sees it. Implementations hand the work to the network thread, so
/// every method returns at once and may be called from any thread.
class TSimStream
{
public:
    virtual ~TSimStream() = default;
    virtual void Send(const std::string& text) = 0;
    virtual void Close() = 0;
    virtual void Drop() = 0;
};

/// What the network side does with one request.
struct TSimAnswer
{
    int Status = 200;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    std::chrono::milliseconds Delay{0};
    std::shared_future<void> Hold;
    bool Drop = false;
    std::uint64_t Request = 0; // the request's Arrived step; 0 when it was not recorded
};

/// Everything the simulator knows (users, sessions, streams, scripted replies, received requests) behind
/// one lock. The network thread asks it how to answer; the test's thread reads and changes it.
class TSimState
{
public:
    /// Records the request and decides its answer. For GET /wsapi with an upgrade, Status 101 means
    /// "accept the stream".
    TSimAnswer HandleHttp(const TSimRequest& request, bool upgrade);
    /// Marks the request of that Arrived step answered; called just before its answer is sent, so nothing
    /// the client sends after reading it can arrive at an earlier step.
    void Answering(std::uint64_t request);
    /// Records the frame. The first frame of a stream must name a live session: then the stream is bound to
    /// it and true is returned; otherwise the stream is to be closed.
    bool Identify(const std::shared_ptr<TSimStream>& stream, const std::string& frame);
    void Frame(const std::string& frame);
    void StreamClosed(const TSimStream* stream);
    /// Forgets every stream; nothing is sent from then on.
    void Shutdown();
    void SetPaused(bool paused);

    void AddUser(const std::string& userJson);
    std::optional<std::string> User(const std::string& userId) const;
    void AddRow(TSimCollection collection, const std::string& rowJson);
    std::vector<std::string> Rows(TSimCollection collection) const;
    std::size_t Push(const std::string& text);
    void ForEachStream(void (TSimStream::*action)());
    std::size_t OpenStreams() const;
    void ScriptReply(const std::string& method, const std::string& path, const TSimReply& reply);
    std::vector<std::string> Sessions() const;
    std::vector<TSimRequest> Requests() const;
    void ClearRequests();
    std::optional<TSimRequest> WaitForRequest(const std::string& method, const std::string& path,
                                              std::chrono::milliseconds timeout, std::size_t count) const;
    bool WaitForOpenStreams(std::size_t count, std::chrono::milliseconds timeout) const;
    std::string NextEventIndex();

private:
    struct TUserRecord
    {
        std::string Json; // as sent in "User", password left out
        std::string LoginId;
        std::string Password;
    };
    struct TSession
    {
        std::string Id;
        bool Started = false;
    };
    struct TBoundStream
    {
        std::shared_ptr<TSimStream> Stream;
        std::string SessionId;
    };

    /// Answers one request of a route; `session` is null only for the sign-in, which needs none.
    using THandler = TSimAnswer (TSimState::*)(const TSimRequest& request, TSession* session);
    struct TRoute
    {
        const char* Method;
        const char* Path; // a path ending in "/" takes one more segment, handed on in the request's Path
        THandler Handle;
        const char* Member; // a listing: the collection member of its reply; null for other routes
        TSimCollection Collection;
    };
    static const TRoute Routes[];

    void Record(TSimRequest request);
    TSimAnswer Route(const TSimRequest& request);
    TSimAnswer Login(const TSimRequest& request, TSession* session);
    TSimAnswer Logout(const TSimRequest& request, TSession* session);
    TSimAnswer StartOrStopEvents(const TSimRequest& request, TSession* session);
    TSimAnswer GetUser(const TSimRequest& request, TSession* session);
    TSimAnswer PutUser(const TSimRequest& request, TSession* session);
    TSimAnswer ListRows(const TSimRequest& request, TSession* session);
    TSimAnswer AddUserGroup(const TSimRequest& request, TSession* session);
    TSimAnswer ListCards(const TSimRequest& request, TSession* session);
    TSimAnswer AddCards(const TSimRequest& request, TSession* session);
    TSimAnswer OpenDoors(const TSimRequest& request, TSession* session);
    TSession* FindSession(const std::string& id);
    std::string NewSessionId();

    mutable std::mutex FLock;
    bool FPaused = false;
    mutable std::condition_variable FChanged;
    bool FStopped = false;
    std::vector<TSimRequest> FRequests;
    std::uint64_t FStep = 0;
    std::vector<std::pair<std::string, TUserRecord>> FUsers;
    std::vector<TSession> FSessions;
    std::vector<TBoundStream> FStreams;
    std::map<std::string, std::deque<TSimReply>> FScripts;
    std::map<TSimCollection, std::vector<std::string>> FRows{
        {TSimCollection::UserGroups, {R"({"id":"1","name":"All Users","depth":"0"})"}}};
    unsigned long long FEventIndex = 0;
};

/// The network side: accepts on the given address and serves REST and /wsapi from its own thread.
class TSimServer
{
public:
    /// Binds at once; raises ESimulatorError when binding or loading the certificate fails.
    TSimServer(TSimState& state, const TSimOptions& options);
    ~TSimServer();
    TSimServer(const TSimServer&) = delete;
    TSimServer& operator=(const TSimServer&) = delete;

    std::uint16_t Port() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
