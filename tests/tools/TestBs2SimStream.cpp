/*
 * Tests the simulator's WebSocket event stream through a real client connection. A test logs in
 * over REST, opens a probe that sends the session id as its first frame, and starts events for
 * that session with another REST call; pushes then return how many streams they reached. The
 * simulator's open-stream count is what the tests wait on, since it changes on the server's side
 * after the probe has already moved on.
 */
#include "tools/bs2sim/Bs2Simulator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "platform/http/Http.h"
#include "tests/support/SimulatorFixture.h"
#include "tests/support/WsProbe.h"

namespace {

using namespace std::chrono_literals;

// Close codes as the WebSocket protocol numbers them.
constexpr std::uint16_t GoingAway = 1001;
constexpr std::uint16_t PolicyViolation = 1008;

// One HTTP request object serves all REST calls of a test, so a reply's headers and body must be
// read before the next call replaces them.
class Bs2SimulatorStream : public TSimulatorFixture
{
protected:
    std::string Login()
    {
        Post("login", "", R"({"User": {"login_id": "admin","password": "admin-password"}})");
        return FHttp.Header("bs-session-id").value_or("");
    }

    void Post(const std::string& path, const std::string& session, const std::string& body = "{}")
    {
        FHttp.ClearParams();
        FHttp.SetBaseUrl(Server().BaseUrl() + path);
        FHttp.SetMethod(THttpMethod::Post);
        // Login is what creates the session, so it is sent without the header.
        if (path != "login")
            FHttp.AddHeader("bs-session-id", session);
        FHttp.SetBody(body, "application/json");
        FHttp.Execute();
        // ASSERT ends just this helper, so a test goes on after a refused request with the failure
        // recorded.
        ASSERT_EQ(FHttp.Status(), 200) << path << ": " << FHttp.Body();
    }

    /// A probe that has signed in with `session` and whose stream the simulator counts as open.
    std::unique_ptr<TWsProbe> Identified(const std::string& session)
    {
        auto probe = std::make_unique<TWsProbe>(Server());
        // Counted before connecting, so the wait is for one more stream than there was: with one
        // already open, it waits for 2.
        const std::size_t before = Sim().OpenStreams();
        probe->Connect();
        probe->Send("bs-session-id=" + session);
        EXPECT_TRUE(Sim().WaitForOpenStreams(before + 1, 5s));
        return probe;
    }

    THttpRequest FHttp;
};

TEST_F(Bs2SimulatorStream, EventsFlowBetweenStartAndStop)
{
    const std::string session = Login();
    auto probe = Identified(session);
    TSimEvent event;
    event.UserId = "5053064";
    event.UserName = "Anna \"Nan\" Puig";
    event.Datetime = "2024-05-01T08:00:00.00Z";
    // The return value counts the streams reached; the stream is open here, but its session has
    // not started events.
    EXPECT_EQ(Sim().PushEvent(event), 0u) << "no events before events/start";

    Post("events/start", session);
    EXPECT_EQ(Sim().PushEvent(event), 1u);
    // The index is 2 on the first event delivered, because the earlier push that reached nobody
    // took a number as well.
    EXPECT_EQ(probe->Read().Text,
              R"({"Event":{"index":"2","datetime":"2024-05-01T08:00:00.00Z",)"
              R"("device_id":{"id":"542341360","name":"BioStation 2 542341360"},)"
              R"("user_id":{"user_id":"5053064","name":"Anna \"Nan\" Puig"},"event_type_id":{"code":"4867"},)"
              R"("tna_key":"1"}})");
    // Raw text goes out unchanged, which lets tests feed a client broken JSON.
    EXPECT_EQ(Sim().PushRaw("not json {"), 1u);
    EXPECT_EQ(probe->Read().Text, "not json {");

    Post("events/stop", session);
    EXPECT_EQ(Sim().PushRaw("after stop"), 0u);
}

TEST_F(Bs2SimulatorStream, RecordsHandshakeFramesAndRequestsInOrder)
{
    const std::string session = Login();
    Sim().ClearRequests();
    auto probe = Identified(session);
    Post("events/start", session);
    probe->Send("later frame");
    // Send() does not wait for the simulator to record the frame. The count is 2 because the
    // session frame is the first FRAME on this path and "later frame" the second.
    ASSERT_TRUE(Sim().WaitForRequest("FRAME", "/wsapi", 5s, 2));

    const auto requests = Sim().Requests();
    // The login was cleared, which leaves the handshake, the session frame, events/start and the
    // later frame.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].Method + " " + requests[0].Path, "GET /wsapi");
    EXPECT_EQ(requests[0].Header("upgrade"), "websocket");
    EXPECT_EQ(requests[1].Method + " " + requests[1].Body, "FRAME bs-session-id=" + session);
    EXPECT_EQ(requests[2].Method + " " + requests[2].Path, "POST /api/events/start");
    EXPECT_EQ(requests[3].Body, "later frame");
}

TEST_F(Bs2SimulatorStream, StreamsWithoutALiveSessionAreClosed)
{
    const std::string loggedOut = Login();
    Post("logout", loggedOut);
    // The handshake succeeds in each case; it is the first frame that decides, and one without a
    // live session gets the stream closed.
    const std::pair<const char*, std::string> cases[] = {
        {"unknown session", "bs-session-id=0123456789abcdef0123456789abcdef"},
        {"ended session", "bs-session-id=" + loggedOut},
        {"empty session", "bs-session-id="},
        {"no session frame", "{\"hello\":1}"},
    };
    for (const auto& [name, frame] : cases) {
        SCOPED_TRACE(name);
        TWsProbe probe(Server());
        probe.Connect();
        probe.Send(frame);
        const TProbeRead read = probe.Read();
        EXPECT_EQ(read.End, TProbeEnd::Closed) << read.Error;
        EXPECT_EQ(probe.CloseCode(), PolicyViolation);
    }
    EXPECT_EQ(Sim().OpenStreams(), 0u);
}

TEST_F(Bs2SimulatorStream, ServerEndsStreamsWithOrWithoutACloseFrame)
{
    const std::string session = Login();
    auto closed = Identified(session);
    Sim().CloseStreams();
    EXPECT_EQ(closed->Read().End, TProbeEnd::Closed);
    EXPECT_EQ(closed->CloseCode(), GoingAway);
    // The closed stream must be gone from the count before the next one opens. Otherwise
    // Identified() could start from 1 and wait for 2 streams, which would not come.
    EXPECT_TRUE(Sim().WaitForOpenStreams(0, 5s));

    auto dropped = Identified(session);
    Sim().DropStreams();
    const TProbeRead read = dropped->Read();
    // Dropped means the connection ended without a close frame, as a lost network link would look
    // to a client.
    EXPECT_EQ(read.End, TProbeEnd::Dropped) << read.Error;
    EXPECT_TRUE(Sim().WaitForOpenStreams(0, 5s));
}

TEST_F(Bs2SimulatorStream, ScriptedHandshakeIsRefusedOrDropped)
{
    // Scripted replies are taken in turn, one per handshake: the first answers 403, the second
    // cuts the connection, and the third attempt below finds none left and connects.
    Sim().ScriptReply("GET", "/wsapi", {403, {}, "go away"});
    Sim().ScriptReply("GET", "/wsapi", {0, {}, "", 0ms, true});
    for (const char* name : {"refused", "dropped"}) {
        SCOPED_TRACE(name);
        TWsProbe probe(Server());
        EXPECT_THROW(probe.Connect(), std::runtime_error);
    }
    TWsProbe probe(Server());
    EXPECT_NO_THROW(probe.Connect());
}

TEST_F(Bs2SimulatorStream, EventsGoToTheStartedSessionsOnly)
{
    const std::string first = Login();
    const std::string second = Login();
    auto one = Identified(first);
    auto two = Identified(second);
    Post("events/start", first);
    EXPECT_EQ(Sim().PushRaw("one"), 1u);
    Post("events/start", second);
    EXPECT_EQ(Sim().PushRaw("both"), 2u);
    EXPECT_EQ(one->Read().Text, "one");
    // The first text the second probe reads is "both", which shows that "one" was not sent to it.
    EXPECT_EQ(two->Read().Text, "both");
}

TEST_F(Bs2SimulatorStream, ScenarioEventsArePushedInTurn)
{
    TSimScenario scenario;
    scenario.EventInterval = 20ms;
    scenario.Events.resize(2);
    scenario.Events[0].UserId = "first";
    scenario.Events[1].UserId = "second";
    const std::string session = Login();
    auto probe = Identified(session);
    Post("events/start", session);
    Sim().RunScenario(scenario);
    // Two events and three reads: the scenario starts over after its last event.
    for (const char* user : {"first", "second", "first"})
        EXPECT_THAT(probe->Read().Text.value_or(""), ::testing::HasSubstr(std::string("\"user_id\":\"") + user + "\""));
}

TEST_F(Bs2SimulatorStream, StreamWorksOverTls)
{
    Restart(true);
    // The trust must outlive each connection below, since the REST calls and the probe both check
    // the simulator's certificate against this CA.
    TScopedCaTrust trust(Server().CA()->CaFile());
    const std::string session = Login();
    auto probe = Identified(session);
    Post("events/start", session);
    EXPECT_EQ(Sim().PushRaw("secure"), 1u);
    EXPECT_EQ(probe->Read().Text, "secure");
}

} // namespace
