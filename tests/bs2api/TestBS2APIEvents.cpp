#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bs2api/BS2_API.h"
#include "tests/platform/ServiceTestEnvironment.h"
#include "tests/support/SimulatorFixture.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WsTestServer.h"

/// Reaches the handlers whose errors go back to the WebSocket client, where no caller sees them.
struct TDM_BS2APITestAccess
{
    static void Connected(TDM_BS2API& api, int code, const std::string& text)
    {
        api.ipeWebSocketClientConnected(code, text);
    }
    static void Error(TDM_BS2API& api, int code, const std::string& text) { api.ipeWebSocketClientError(code, text); }
    static bool StreamOpen(TDM_BS2API& api) { return api.ipeWebSocketClient.Connected(); }
    static bool HasCallback(TDM_BS2API& api)
    {
        // OnSocketEvent is read while holding FSocketEventLock, and only a bool leaves the method,
        // so the callback itself is not touched outside the lock.
        std::lock_guard lock(api.FSocketEventLock);
        return static_cast<bool>(api.OnSocketEvent);
    }
};

namespace {

using namespace std::chrono_literals;

// An upper limit rather than a pause: TFrames::WaitFor returns as soon as enough frames are in, so
// the full time is spent only when something fails to arrive.
constexpr auto Deadline = 10s;

/// What a callback received, in order: a value's JSON text, or nothing for a frame that is no JSON.
class TFrames
{
public:
    // The returned function keeps a pointer to this object, so a TFrames must exist for as long as
    // frames can still reach it. The value is turned into text during the call, so the JSON
    // pointer is not needed afterwards.
    TBS2SocketEvent Callback()
    {
        return [this](const TJsonValue* jv) {
            std::lock_guard lock(FLock);
            // A frame without a value is stored as an empty optional instead of being skipped, so
            // it still counts towards WaitFor and keeps its place in the order.
            FFrames.push_back(jv ? std::optional<std::string>(jv->ToJson()) : std::nullopt);
            FChanged.notify_all();
        };
    }

    /// The frames once there are at least `count`, or those that came before the deadline.
    std::vector<std::optional<std::string>> WaitFor(std::size_t count)
    {
        std::unique_lock lock(FLock);
        // The predicate is tested before the first wait, so frames that came earlier are not
        // missed. After a timeout the shorter list is returned, and the caller's comparison then
        // shows what did arrive.
        FChanged.wait_for(lock, Deadline, [&] { return FFrames.size() >= count; });
        return FFrames;
    }

    // Does not wait, so an empty result proves something only once a later frame is known to have
    // been handled.
    std::vector<std::optional<std::string>> Received()
    {
        std::lock_guard lock(FLock);
        return FFrames;
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::optional<std::string>> FFrames;
};

using TFrameList = std::vector<std::optional<std::string>>;

TSimReply Delayed(std::chrono::milliseconds delay)
{
    TSimReply reply;
    reply.Delay = delay;
    return reply;
}

TSimReply Status(int status, std::string body = "{}")
{
    TSimReply reply;
    reply.Status = status;
    reply.Body = std::move(body);
    return reply;
}

class BS2APIEvents : public TSimulatorFixture
{
protected:
    // Returns void because the ASSERT macros need it. A failed ASSERT leaves only this helper and
    // not the test that called it.
    void SignIn(bool https = false)
    {
        TResponse response;
        API.Login(response, https, Server().Host(), Server().Port(), TSimulatorServer::AdminLogin,
                  TSimulatorServer::AdminPassword);
        ASSERT_TRUE(response.ok);
    }

    void Activate(TFrames& frames, bool https = false)
    {
        API.EventsActivate(https, Server().Host(), Server().Port(), frames.Callback());
        // Waits until the simulator counts the stream as open, so that a frame pushed next has
        // somewhere to go.
        ASSERT_TRUE(Sim().WaitForOpenStreams(1, Deadline));
    }

    /// Requests and frames received on the stream and the events paths, in order, as "METHOD path body".
    std::vector<std::string> StreamTraffic()
    {
        // Login requests are filtered out. A request without a body still gets the separating
        // space, hence "GET /wsapi " with a blank at the end in the expected lists.
        std::vector<std::string> traffic;
        for (const auto& r : Sim().Requests())
            if (r.Path == "/wsapi" || r.Path.starts_with("/api/events/"))
                traffic.push_back(r.Method + " " + r.Path + " " + r.Body);
        return traffic;
    }

    TDM_BS2API API;
};

TEST_F(BS2APIEvents, ActivateIdentifiesTheStreamThenStartsEvents)
{
    SignIn();
    const std::string session = Sim().Sessions().at(0);
    Sim().ClearRequests();
    TFrames frames;
    Activate(frames);

    // The order matters: the handshake comes first, then a frame that ties the stream to the
    // session, and only then the REST call that starts the events.
    EXPECT_EQ(StreamTraffic(), (std::vector<std::string>{"GET /wsapi ", "FRAME /wsapi bs-session-id=" + session,
                                                         "POST /api/events/start {}"}));
    const auto start = Sim().WaitForRequest("POST", "/api/events/start", Deadline);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->Header("bs-session-id").value_or(""), session);
    EXPECT_EQ(start->Header("Content-Type").value_or(""), "application/json");

    TSimEvent event;
    event.UserId = "5053064";
    ASSERT_EQ(Sim().PushEvent(event), 1u);
    const auto received = frames.WaitFor(1);
    ASSERT_EQ(received.size(), 1u);
    // A frame that was no JSON becomes an empty text here, which does not parse, so the test stops
    // at the next line instead of dereferencing null.
    const auto value = TJsonValue::Parse(received[0].value_or(""));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->FindValue("Event.user_id.user_id")->ValueText(), "5053064");
    // The test sets only the user id, so this device id is the one a TSimEvent has by default.
    EXPECT_EQ(value->FindValue("Event.device_id.id")->ValueText(), "542341360");
}

TEST_F(BS2APIEvents, FramesThatAreNoJsonArriveAsNoValue)
{
    SignIn();
    TFrames frames;
    Activate(frames);
    for (const char* text : {"not json", R"({"Event":{"tna_key":"1"}})", "{\"cut\":", "[1,2]", ""})
        ASSERT_EQ(Sim().PushRaw(text), 1u);
    // Plain text, a cut-off object and an empty frame each reach the callback as null rather than
    // being dropped. A bare array is valid JSON and arrives as a value.
    EXPECT_EQ(frames.WaitFor(5),
              (TFrameList{std::nullopt, R"({"Event":{"tna_key":"1"}})", std::nullopt, "[1,2]", std::nullopt}));
}

// The callback is stored once the stream is open: frames that come during the opening go to the callback
// stored before, or nowhere on the first opening; a failed opening keeps the earlier callback.
TEST_F(BS2APIEvents, CallbackIsStoredOnlyOnceTheStreamIsOpen)
{
    SignIn();
    TFrames first, refused, last;
    // Holds back the events/start answer so that `early` is pushed while EventsActivate is still
    // running on the other thread. `starts` is the total of start requests seen so far: 1 for the
    // first opening, 2 for the refused one and 3 for the last.
    auto activateWhileFramesArrive = [&](TFrames& frames, std::size_t starts, const std::string& early) {
        Sim().ScriptReply("POST", "/api/events/start", Delayed(500ms));
        // Checks before the join use EXPECT and not ASSERT, because leaving the lambda with a
        // joinable thread would end the whole program.
        std::thread opener([&] { API.EventsActivate(false, Server().Host(), Server().Port(), frames.Callback()); });
        // The simulator has taken events/start and holds back its answer.
        EXPECT_TRUE(Sim().WaitForRequest("POST", "/api/events/start", Deadline, starts));
        EXPECT_TRUE(Sim().WaitForOpenStreams(1, Deadline));
        EXPECT_EQ(Sim().PushRaw(early), 1u);
        // Once joined, EventsActivate has returned, and the new callback is in place for the
        // "late" frame.
        opener.join();
    };

    activateWhileFramesArrive(first, 1, R"("early 1")");
    ASSERT_EQ(Sim().PushRaw(R"("late 1")"), 1u);
    // Frames keep their order on the stream, so the early one was handled by the time the late one arrives.
    EXPECT_EQ(first.WaitFor(1), (TFrameList{R"("late 1")"}));

    Sim().ScriptReply("POST", "/api/events/start", Status(500));
    try {
        API.EventsActivate(false, Server().Host(), Server().Port(), refused.Callback());
        ADD_FAILURE() << "opening with a failed events/start succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "HTTPProtocolError:500");
    }

    activateWhileFramesArrive(last, 3, R"("early 3")");
    ASSERT_EQ(Sim().PushRaw(R"("late 3")"), 1u);
    EXPECT_EQ(last.WaitFor(1), (TFrameList{R"("late 3")"}));
    // "early 3" came during the third opening and went to the first callback, which shows that the
    // refused opening in between had not replaced it.
    EXPECT_EQ(first.Received(), (TFrameList{R"("late 1")", R"("early 3")"}));
    EXPECT_TRUE(refused.Received().empty());
}

TEST_F(BS2APIEvents, ActivateOnAnOpenStreamReopensWithoutStop)
{
    SignIn();
    TFrames first, second;
    Activate(first);
    // The second activation runs while the first stream is still open.
    Activate(second);
    const auto traffic = StreamTraffic();
    EXPECT_EQ(std::count(traffic.begin(), traffic.end(), "GET /wsapi "), 2);
    EXPECT_EQ(std::count(traffic.begin(), traffic.end(), "POST /api/events/stop {}"), 0);
    // The frame reaches exactly one stream, so the earlier one is gone, and only the second
    // callback is given it.
    ASSERT_EQ(Sim().PushRaw("{}"), 1u);
    EXPECT_EQ(second.WaitFor(1), (TFrameList{"{}"}));
    EXPECT_TRUE(first.Received().empty());
}

TEST_F(BS2APIEvents, DeactivateStopsThenClosesAndAfterwardsDoesNothing)
{
    SignIn();
    const std::string session = Sim().Sessions().at(0);
    TFrames frames;
    Activate(frames);
    Sim().ClearRequests();
    API.EventsDeactivate();
    // Only the REST stop appears; closing the stream adds no recorded request or frame.
    EXPECT_EQ(StreamTraffic(), (std::vector<std::string>{"POST /api/events/stop {}"}));
    EXPECT_EQ(Sim().WaitForRequest("POST", "/api/events/stop", Deadline)->Header("bs-session-id"), session);
    EXPECT_TRUE(Sim().WaitForOpenStreams(0, Deadline));

    Sim().ClearRequests();
    API.EventsDeactivate();
    // With the stream already closed, a second call sends nothing at all, not even another stop.
    EXPECT_TRUE(Sim().Requests().empty());
}

// The server ending the stream, in order or by dropping the connection, leaves it closed for the module with
// the callback still stored; nothing reconnects, and EventsDeactivate then has nothing to stop.
TEST_F(BS2APIEvents, StreamClosedByTheServerIsClosedForTheModule)
{
    // Both passes use the same API object, so the second one also shows that events can be
    // activated again after the server has ended a stream.
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "dropped" : "closed in order");
        SignIn();
        TFrames frames;
        Activate(frames);
        if (drop) {
            Sim().DropStreams();
        } else {
            Sim().CloseStreams();
        }
        // The module learns of the closing some time after the server has done it, so the state is
        // polled rather than checked once.
        EXPECT_TRUE(WaitFor([&] { return !TDM_BS2APITestAccess::StreamOpen(API); }));
        EXPECT_TRUE(TDM_BS2APITestAccess::HasCallback(API));
        Sim().ClearRequests();
        EXPECT_NO_THROW(API.EventsDeactivate());
        EXPECT_TRUE(Sim().Requests().empty());
        EXPECT_TRUE(Sim().WaitForOpenStreams(0, Deadline));
    }
}

/// What the module told of streams that ended by themselves, in order: "<code> <reason>".
class TStreamEnds
{
public:
    TBS2SocketClosed Callback()
    {
        return [this](int code, const std::string& reason) {
            std::lock_guard lock(FLock);
            FEnds.push_back(std::to_string(code) + " " + reason);
            FChanged.notify_all();
        };
    }

    /// The ends once there is one, or none when the deadline passes first.
    std::vector<std::string> WaitForOne()
    {
        std::unique_lock lock(FLock);
        FChanged.wait_for(lock, Deadline, [&] { return !FEnds.empty(); });
        return FEnds;
    }

    std::vector<std::string> Told()
    {
        std::lock_guard lock(FLock);
        return FEnds;
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::string> FEnds;
};

// The server's close, a frame the stream cannot take and a cut connection each end the stream; the module tells
// why, once, and opens nothing again.
TEST_F(BS2APIEvents, StreamThatEndsByItselfIsToldWithItsReason)
{
    const struct
    {
        const char* Name;
        void (*End)(TWsTestServer&);
        std::string Told;
    } cases[] = {
        {"ClosedWithText", [](TWsTestServer& ws) { ws.Close(1001, "Server shutting down"); },
         "1001 Server shutting down"},
        {"ClosedWithoutText", [](TWsTestServer& ws) { ws.Close(1000, ""); }, "1000 Connection closed"},
        {"TextThatIsNoUtf8", [](TWsTestServer& ws) { ws.SendRaw(std::string("\x81\x02\xC3\x28", 4)); },
         "0 The WebSocket frame payload was not valid utf8"},
        {"UnknownOpcode", [](TWsTestServer& ws) { ws.SendRaw(std::string("\x83\x00", 2)); },
         "0 The WebSocket frame contained an illegal opcode"},
        {"LengthOfTwoToThe62", [](TWsTestServer& ws) { ws.SendRaw(std::string("\x82\x7F\x40\0\0\0\0\0\0\0", 10)); },
         "0 The WebSocket message exceeded the locally configured limit"},
        {"ConnectionCut", [](TWsTestServer& ws) { ws.Cut(); }, "0 End of file"},
    };
    SignIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TWsTestServer ws;
        TStreamEnds ends;
        API.SetOnSocketClosed(ends.Callback());
        TFrames frames;
        API.EventsActivate(false, "127.0.0.1", std::to_string(ws.Port()), frames.Callback());
        ASSERT_EQ(ws.WaitForMessages(1).size(), 1u);
        c.End(ws);
        EXPECT_EQ(ends.WaitForOne(), std::vector<std::string>{c.Told});
        EXPECT_FALSE(TDM_BS2APITestAccess::StreamOpen(API));
        EXPECT_TRUE(ws.WaitForClientGone());
        EXPECT_EQ(ends.Told().size(), 1u);
        EXPECT_TRUE(frames.Received().empty());
    }
}

// The closes the module makes itself, to reopen, to stop or because the opening failed, and the one at its
// end, are no news for the caller: it asked for them or is told otherwise.
TEST_F(BS2APIEvents, OwnClosesAreNotToldAsTheStreamsEnd)
{
    SignIn();
    TStreamEnds ends;
    API.SetOnSocketClosed(ends.Callback());
    TFrames frames;
    Activate(frames);
    Activate(frames);
    API.EventsDeactivate();
    EXPECT_TRUE(Sim().WaitForOpenStreams(0, Deadline));

    Sim().ScriptReply("POST", "/api/events/start", Status(500));
    EXPECT_THROW(API.EventsActivate(false, Server().Host(), Server().Port(), frames.Callback()), std::runtime_error);
    EXPECT_TRUE(Sim().WaitForOpenStreams(0, Deadline));

    {
        TDM_BS2API other;
        TResponse response;
        other.Login(response, false, Server().Host(), Server().Port(), TSimulatorServer::AdminLogin,
                    TSimulatorServer::AdminPassword);
        other.SetOnSocketClosed(ends.Callback());
        other.EventsActivate(false, Server().Host(), Server().Port(), frames.Callback());
        ASSERT_TRUE(Sim().WaitForOpenStreams(1, Deadline));
    }
    // Each close above waited for the stream's reader, so anything told would be here by now.
    EXPECT_TRUE(ends.Told().empty());

    // The module still tells an end it did not make.
    Activate(frames);
    Sim().CloseStreams();
    EXPECT_EQ(ends.WaitForOne().size(), 1u);
}

TEST_F(BS2APIEvents, FailedStopKeepsTheStreamOpen)
{
    SignIn();
    TFrames frames;
    Activate(frames);
    // The scripted answer serves a single request: the first EventsDeactivate gets the 502, and
    // the repeated call below goes through and closes the stream.
    Sim().ScriptReply("POST", "/api/events/stop", Status(502));
    try {
        API.EventsDeactivate();
        ADD_FAILURE() << "a failed events/stop was not reported";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "HTTPProtocolError:502");
    }
    // A frame still gets through after the failed stop, so the module gave up before closing and
    // the caller can simply try again.
    ASSERT_EQ(Sim().PushRaw(R"("still here")"), 1u);
    EXPECT_EQ(frames.WaitFor(1), (TFrameList{R"("still here")"}));
    API.EventsDeactivate();
    EXPECT_TRUE(Sim().WaitForOpenStreams(0, Deadline));
}

struct TOpeningCase
{
    const char* Name;
    std::string Method;
    std::string Path;
    TSimReply Answer;
    std::string Message; // empty: the WebSocket client's own text
    bool Opens;
};

// GoogleTest finds this by argument type and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const TOpeningCase& c, std::ostream* os)
{
    *os << c.Name;
}

class BS2APIEventsOpening : public BS2APIEvents, public ::testing::WithParamInterface<TOpeningCase>
{
};

TEST_P(BS2APIEventsOpening, ReportsFailuresToTheCaller)
{
    SignIn();
    // Scripted after signing in and before opening, so the prepared answer meets the opening
    // itself.
    Sim().ScriptReply(GetParam().Method, GetParam().Path, GetParam().Answer);
    TFrames frames;
    std::string message;
    try {
        API.EventsActivate(false, Server().Host(), Server().Port(), frames.Callback());
    } catch (const std::exception& e) {
        // Compares the dynamic type, so an exception class derived from std::runtime_error does
        // not pass.
        EXPECT_EQ(typeid(e), typeid(std::runtime_error));
        message = e.what();
    }
    if (GetParam().Opens) {
        EXPECT_EQ(message, "");
        EXPECT_TRUE(Sim().WaitForOpenStreams(1, Deadline));
    } else if (GetParam().Message.empty()) {
        // For a refused handshake the wording belongs to the WebSocket client, so the test asks
        // only that there is some text.
        EXPECT_NE(message, "");
    } else {
        EXPECT_EQ(message, GetParam().Message);
    }
}

// A redirect on events/start is not followed but reported with its status, giving
// "HTTPProtocolError:301" just as a 500 gives its own number.
INSTANTIATE_TEST_SUITE_P(
    Answers, BS2APIEventsOpening,
    ::testing::Values(
        TOpeningCase{"HandshakeRefused", "GET", "/wsapi", Status(403), "", false},
        TOpeningCase{"StartFails", "POST", "/api/events/start", Status(500), "HTTPProtocolError:500", false},
        TOpeningCase{"StartRedirected", "POST", "/api/events/start", Status(301), "HTTPProtocolError:301", false},
        // The reply of events/start is not read: 400 and 401 are answers like any other.
        TOpeningCase{"StartAnswered401", "POST", "/api/events/start", Status(401, R"({"Response":{"code":"10"}})"), "",
                     true}),
    [](const auto& c) { return c.param.Name; });

TEST_F(BS2APIEvents, UnreachableServerFailsToOpen)
{
    SignIn();
    // Copied before the server stops, so that the call goes to the port that has just been given
    // up.
    const std::string port = Server().Port();
    Sim().Stop();
    TFrames frames;
    EXPECT_THROW(API.EventsActivate(false, Server().Host(), port, frames.Callback()), std::runtime_error);
}

struct THandlerCase
{
    const char* Name;
    // The static members of TDM_BS2APITestAccess fit this plain function pointer, which lets one
    // test body drive both handlers.
    void (*Handler)(TDM_BS2API&, int, const std::string&);
    int Code;
    std::string Text;
    std::string Message;
};

void PrintTo(const THandlerCase& c, std::ostream* os)
{
    *os << c.Name;
}

class BS2APIEventsHandler : public ::testing::TestWithParam<THandlerCase>
{
};

TEST_P(BS2APIEventsHandler, RaisesItsMessage)
{
    // The handlers are called directly on a fresh object, so neither a server nor a login is
    // needed.
    TDM_BS2API api;
    try {
        GetParam().Handler(api, GetParam().Code, GetParam().Text);
        ADD_FAILURE() << "nothing raised";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), GetParam().Message);
    }
}

// The code and the text are both put into the message, so -1 with "OnDataIn: boom" becomes
// "WebSocketClient Error [-1] OnDataIn: boom".
INSTANTIATE_TEST_SUITE_P(Handlers, BS2APIEventsHandler,
                         ::testing::Values(THandlerCase{"ConnectionStatus", &TDM_BS2APITestAccess::Connected, 301,
                                                        "Moved",
                                                        "WebSocketClient Connection Error [StatusCode=301] Moved"},
                                           THandlerCase{"ComponentError", &TDM_BS2APITestAccess::Error, -1,
                                                        "OnDataIn: boom", "WebSocketClient Error [-1] OnDataIn: boom"}),
                         [](const auto& c) { return c.param.Name; });

TEST_F(BS2APIEvents, SecureStreamNeedsATrustedCertificate)
{
    Restart(true);
    TResponse response;
    EXPECT_THROW(API.Login(response, true, Server().Host(), Server().Port(), TSimulatorServer::AdminLogin,
                           TSimulatorServer::AdminPassword),
                 std::runtime_error);
    {
        // Trust ends with this block. The login succeeds inside it, and the opening that follows
        // has a session but no trusted certificate, so its failure comes from the stream's own
        // check.
        TScopedCaTrust trust(Server().CA()->CaFile());
        SignIn(true);
    }
    TFrames refused;
    EXPECT_THROW(API.EventsActivate(true, Server().Host(), Server().Port(), refused.Callback()), std::runtime_error);
    // The session id travels in the first frame, so the absence of any frame shows that it was not
    // sent over the refused connection.
    for (const auto& r : Sim().Requests())
        EXPECT_NE(r.Method, "FRAME");

    // Trust is restored for the remainder of the test, and the same API object can then open the
    // stream without a new login.
    TScopedCaTrust trust(Server().CA()->CaFile());
    TFrames frames;
    Activate(frames, true);
    ASSERT_EQ(Sim().PushRaw(R"({"Event":{}})"), 1u);
    EXPECT_EQ(frames.WaitFor(1), (TFrameList{R"({"Event":{}})"}));
    EXPECT_TRUE(refused.Received().empty());
}

// The service's handler reads and writes users from inside the callback while its timers sign in again on
// another thread: the callback runs at once, and its own REST call waits for the other thread's.
TEST_F(BS2APIEvents, CallbackRunsDuringAnotherThreadsCallAndItsOwnCallWaits)
{
    SignIn();
    std::atomic<bool> otherDone{false};
    std::atomic<bool> otherDoneAtEntry{true};
    std::atomic<bool> callbackOk{false};
    std::atomic<bool> callbackDone{false};
    // The other thread's sign-in is answered only once the callback has started.
    std::promise<void> callbackStarted;
    TSimReply held;
    held.Hold = callbackStarted.get_future().share();
    API.EventsActivate(false, Server().Host(), Server().Port(), [&](const TJsonValue* jv) {
        otherDoneAtEntry = otherDone.load();
        callbackStarted.set_value();
        TResponse response;
        try {
            API.Login(response);
            callbackOk = response.ok && jv != nullptr;
        } catch (const std::exception&) {
        }
        callbackDone = true;
    });
    ASSERT_TRUE(Sim().WaitForOpenStreams(1, Deadline));

    Sim().ScriptReply("POST", "/api/login", held);
    std::thread other([&] {
        TResponse response;
        API.Login(response);
        EXPECT_TRUE(response.ok);
        otherDone = true;
    });
    ASSERT_TRUE(Sim().WaitForRequest("POST", "/api/login", Deadline, 2));
    ASSERT_EQ(Sim().PushRaw("{}"), 1u);
    other.join();
    ASSERT_TRUE(WaitFor([&] { return callbackDone.load(); }, Deadline));
    EXPECT_FALSE(otherDoneAtEntry);
    EXPECT_TRUE(callbackOk);

    // The other thread marks its end only after the module's lock is free again, so the callback's own call
    // may end first; the server sees the order the lock gave: the callback's sign-in arrived only after the
    // other thread's had been answered.
    std::vector<TSimRequest> logins;
    for (const auto& r : Sim().Requests()) {
        if (r.Method == "POST" && r.Path == "/api/login") {
            logins.push_back(r);
        }
    }
    ASSERT_EQ(logins.size(), 3u);
    EXPECT_NE(logins[1].Answered, 0u);
    EXPECT_GT(logins[2].Arrived, logins[1].Answered);
}

} // namespace
