#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

/// Raised by the simulator: a port that cannot be bound, unreadable certificate files, a user or scenario
/// that is not the JSON it should be.
class ESimulatorError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct TSimOptions
{
    std::string Address = "127.0.0.1";
    std::uint16_t Port = 0; // 0: any free port, see TBs2Simulator::Port()
    bool Https = false;     // REST and /wsapi both over TLS with the two PEM files below
    std::string CertFile;
    std::string KeyFile;
};

/// One request as the simulator received it. Frames that a client sends on /wsapi are listed too, as
/// Method "FRAME", Path "/wsapi" and the frame's text in Body, so the order of handshake, first frame and
/// REST calls can be checked.
struct TSimRequest
{
    std::string Method;
    std::string Path;   // target without the query, e.g. "/api/users/12"
    std::string Target; // as sent, query included
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    /// Steps of one count over the whole simulator, so requests on different connections can be ordered
    /// against each other's answers: the step at which this one arrived, and the step at which its answer
    /// began to be sent (0 while unanswered, for a frame, and for a dropped request).
    std::uint64_t Arrived = 0;
    std::uint64_t Answered = 0;

    /// First header of that name, compared without regard to case.
    std::optional<std::string> Header(const std::string& name) const;
};

/// A reply set up in advance for the next request of one method and path (ScriptReply).
struct TSimReply
{
    int Status = 0; // 0: answer as the simulator normally would, after Delay; for GET /wsapi 101 means the same
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    std::chrono::milliseconds Delay{0}; // wait this long before answering (the request is handled at once)
    bool Drop = false;                  // close the connection instead of answering
    std::shared_future<void> Hold{};    // when valid, answer only once it is ready (after Delay)
};

/// An identification at a device, pushed to the event streams in the server's shape: every value a string,
/// {"Event":{"index":..,"datetime":..,"device_id":{"id","name"},"user_id":{"user_id","name"},
/// "event_type_id":{"code"},"tna_key":..}}.
struct TSimEvent
{
    std::string DeviceId = "542341360";
    std::string DeviceName = "BioStation 2 542341360";
    std::string UserId;
    std::string UserName;
    std::string EventCode = "4867"; // identification succeeded
    std::string TnaKey = "1";
    std::string Datetime; // empty: now, in UTC
};

/// The catalogues and lists the REST paths answer from, each a list of rows kept as given.
enum class TSimCollection
{
    UserGroups,     // POST v2/user_groups/search, GET user_groups ("UserGroupCollection"); POST user_groups adds
    Cards,          // GET cards?offset=&limit= ("CardCollection" with "total"); POST cards adds
    Doors,          // POST v2/doors/search ("DoorCollection"); POST doors/open checks the ids
    EventLog,       // POST events/search ("EventCollection"): every row, whatever the query asks
    Devices,        // GET devices ("DeviceCollection")
    EventTypes,     // GET event_types ("EventTypeCollection")
    WiegandFormats, // GET cards/wiegand_formats ("WiegandFormatCollection")
};

/// What the bs2sim program runs: users and rows to add, and events to push, one every EventInterval, round
/// and round.
struct TSimScenario
{
    std::vector<std::string> Users; // JSON objects, as for AddUser
    std::vector<std::pair<TSimCollection, std::string>> Rows;
    std::vector<TSimEvent> Events;
    std::chrono::milliseconds EventInterval{5000};

    /// Reads {"users":[{..}],"event_interval_seconds":N,"events":[{"device_id":..,"device_name":..,
    /// "user_id":..,"user_name":..,"event_code":..,"tna_key":..}],"user_groups":[..],"cards":[..],
    /// "doors":[..],"event_log":[..],"devices":[..],"event_types":[..],"wiegand_formats":[..]}; every member
    /// is optional.
    static TSimScenario Load(const std::string& path);
};

/// An in-process stand-in for a BioStar 2 server: the REST paths the client uses under /api/ and the event
/// stream on /wsapi, on one port, over http or https. It runs on a thread of its own; every method may be
/// called from any thread while it runs.
///
/// REST: POST login ({"User":{"login_id","password"}}; 400 code "101" when wrong; a "bs-session-id" header of
/// 32 hex characters and {"User":{..},"Response":{"code":"0",..}} when right), POST logout, GET and PUT
/// users/<id> (404 for an unknown user), POST events/start and events/stop, and the collections of
/// TSimCollection, answered as {"<Name>Collection":{"total":"N","rows":[..]},"Response":{..}}. Every path but
/// login needs a live session in the header "bs-session-id", or gets 401 with code "10". A body that is no
/// JSON object gets 400. Other paths get 404.
/// Stream: the first text frame must be "bs-session-id=<live session>", or the server closes the stream
/// (policy violation). Events go to the streams of sessions that have posted events/start and not events/stop.
///
///     TBs2Simulator sim;
///     sim.Start();                                            // http on 127.0.0.1:<sim.Port()>
///     sim.AddUser(R"({"user_id":"1","login_id":"admin","password":"pw"})");
///     sim.ScriptReply("POST", "/api/logout", {500});          // the next logout fails
///     sim.ScriptReply("POST", "/api/events/start", {0, {}, "", 300ms}); // handled now, answered late
///     sim.WaitForRequest("POST", "/api/events/start", 5s);   // then sim.PushEvent(...), sim.Requests()
class TBs2Simulator
{
public:
    TBs2Simulator();
    ~TBs2Simulator();
    TBs2Simulator(const TBs2Simulator&) = delete;
    TBs2Simulator& operator=(const TBs2Simulator&) = delete;

    /// Binds and starts serving; raises ESimulatorError when the port or the certificate files fail.
    void Start(const TSimOptions& options = {});
    /// Closes every connection and stops for good; also done by the destructor.
    void Stop();

    std::uint16_t Port() const;
    /// "http://127.0.0.1:<port>/api/" (https when so started).
    std::string BaseUrl() const;

    /// Adds or replaces a user record from a JSON object with at least "user_id". Members it lacks get the
    /// server's defaults; numbers and Booleans are kept as strings, the way the server sends them. A record
    /// with "login_id" and "password" can sign in; the password is never sent back.
    void AddUser(const std::string& userJson);
    /// The stored record as the server would send it in "User", or nothing for an unknown id.
    std::optional<std::string> User(const std::string& userId) const;
    /// Appends a row (any JSON text) to a collection. The user groups start with group "1", "All Users", at
    /// depth 0.
    void AddRow(TSimCollection collection, const std::string& rowJson);
    /// The rows of a collection as the server holds them, those the client created included.
    std::vector<std::string> Rows(TSimCollection collection) const;
    /// Adds the users and rows of a scenario and pushes its events on a timer until Stop.
    void RunScenario(const TSimScenario& scenario);

    /// Sends an event, or any text frame, to every started stream; returns how many streams it went to.
    std::size_t PushEvent(const TSimEvent& event);
    std::size_t PushRaw(const std::string& text);
    /// Closes every open stream with a close frame, as the server does when it goes down in order.
    void CloseStreams();
    /// Cuts every open stream without a close frame, as a network failure does.
    void DropStreams();
    /// Streams that have identified themselves with a live session and are still open.
    std::size_t OpenStreams() const;
    /// While paused, every request is cut without an answer and not recorded, as by a server that is down,
    /// but the port stays bound to this simulator. Open streams stay as they are.
    void Pause();
    void Resume();

    /// Answers the next request of that method and path (without query, e.g. "POST", "/api/login") with
    /// `reply`; several scripted replies for one path are used in turn, each once.
    void ScriptReply(const std::string& method, const std::string& path, const TSimReply& reply);
    /// Session ids that are live, in the order issued.
    std::vector<std::string> Sessions() const;

    /// Every request (and client frame) received so far, in order of arrival.
    std::vector<TSimRequest> Requests() const;
    void ClearRequests();
    /// Waits until `count` requests of that method and path have arrived; the last of them, or nothing when
    /// the time-out passes first.
    std::optional<TSimRequest> WaitForRequest(const std::string& method, const std::string& path,
                                              std::chrono::milliseconds timeout, std::size_t count = 1) const;
    /// Waits until OpenStreams() == count; false when the time-out passes first.
    bool WaitForOpenStreams(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
