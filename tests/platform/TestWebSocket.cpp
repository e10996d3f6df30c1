/*
 * Drives TWebSocketClient against a TWsTestServer, over plain and TLS connections. TEvents hooks
 * the client's events and appends what they report to lists under one mutex; the test thread then
 * blocks in Wait until enough entries are there, or takes a copy with Now. A test that needs other
 * behaviour replaces a handler after Wire and before Connect, so that the replacement is in place
 * when the first event comes. The parameterized suites run one body over several certificates,
 * ways of closing and refused upgrades.
 */
#include "platform/websocket/WebSocket.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/WsTestServer.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;

// A code with its text, as the connected, disconnected and error events report them. In the
// connected event 0 means open and another code a failed attempt. The equality lets ElementsAre
// compare whole entries, and PrintTo lets a mismatch be read.
struct TStatus
{
    int Code;
    std::string Text;
    bool operator==(const TStatus&) const = default;
    friend void PrintTo(const TStatus& s, std::ostream* os) { *os << "(" << s.Code << ", \"" << s.Text << "\")"; }
};

/// Records what a client's events report, for the test thread to wait on. Declared before the client, so
/// that it outlives the client's reader thread.
class TEvents
{
public:
    // The handlers keep a pointer to this object. Assigning a handler afterwards replaces the one
    // set here, so a test's own handler has to call Add itself if it still wants the entry
    // recorded.
    void Wire(TWebSocketClient& client)
    {
        client.OnConnected = [this](int code, const std::string& text) { Add(FConnected, {code, text}); };
        client.OnDataIn = [this](int format, const std::string& text, const std::vector<std::uint8_t>& bytes,
                                 bool eom) {
            // EXPECT notes a failure and goes on. An ASSERT would return from the lambda before
            // Add, and the test thread would then wait out its whole deadline for an entry that
            // never comes.
            EXPECT_EQ(format, TWebSocketClient::DataText);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
            EXPECT_TRUE(eom);
            Add(FData, text);
        };
        client.OnDisconnected = [this](int code, const std::string& text) { Add(FDisconnected, {code, text}); };
        client.OnError = [this](int code, const std::string& text) { Add(FErrors, {code, text}); };
    }

    // With a braced item such as {code, text}, T is deduced from the list alone, so callers need
    // not name TStatus. All waiters are woken, and each checks its own list and count again.
    template <class T> void Add(std::vector<T>& list, T item)
    {
        std::lock_guard lock(FMutex);
        list.push_back(std::move(item));
        FChanged.notify_all();
    }

    /// Waits until `list` holds `count` items or the deadline passes; returns a copy.
    template <class T>
    std::vector<T> Wait(const std::vector<T>& list, std::size_t count, std::chrono::milliseconds limit = 5s)
    {
        std::unique_lock lock(FMutex);
        // The condition is checked before the first sleep too, so entries added earlier count.
        // After a time-out the shorter list is returned, and the caller's matcher then shows what
        // did arrive.
        FChanged.wait_for(lock, limit, [&] { return list.size() >= count; });
        return list;
    }

    template <class T> std::vector<T> Now(const std::vector<T>& list)
    {
        std::lock_guard lock(FMutex);
        return list;
    }

    // Guards the four lists below. Tests hand them to Wait and Now by reference and look only at
    // the copies, because the client may be appending at the same time.
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::vector<TStatus> FConnected;
    std::vector<std::string> FData;
    std::vector<TStatus> FDisconnected;
    std::vector<TStatus> FErrors;
};

/// Sets an environment variable for one test.
class TScopedEnv
{
public:
    TScopedEnv(const char* name, const std::string& value) : FName(name) { setenv(name, value.c_str(), 1); }
    ~TScopedEnv() { unsetenv(FName); }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* FName;
};

TEST(WebSocketClient, SendsAndReceivesInOrderWithTheOriginOfTheAddress)
{
    TWsTestServer server;
    TEvents events;
    TWebSocketClient client;
    events.Wire(client);
    bool connectedInHandler = false;
    // As the client module does: the first frame goes out from inside the connected event.
    client.OnConnected = [&](int code, const std::string& text) {
        // Has to be true already: SendText raises on a client that is not connected, and the frame
        // below is sent before Connect has returned.
        connectedInHandler = client.Connected();
        events.Add(events.FConnected, {code, text});
        client.SendText("bs-session-id=abc");
    };

    client.Connect(server.Url());
    ASSERT_TRUE(client.Connected());
    EXPECT_TRUE(connectedInHandler);
    // Now is enough here, without a wait, because the connected event has run by the time Connect
    // returns.
    EXPECT_THAT(events.Now(events.FConnected), ElementsAre(TStatus{0, "OK"}));
    client.SendText("one");
    client.SendText("two");
    server.Send("three");
    server.Send("four");

    EXPECT_THAT(server.WaitForMessages(3), ElementsAre("bs-session-id=abc", "one", "two"));
    EXPECT_THAT(events.Wait(events.FData, 2), ElementsAre("three", "four"));
    // The origin of a plain connection is the http scheme with host and port, without a path.
    EXPECT_EQ(server.Origin(), "http://127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_TRUE(events.Now(events.FErrors).empty());
}

TEST(WebSocketClient, DeliversAMessageSentInManyFramesAsOne)
{
    TWsTestServer server;
    TEvents events;
    TWebSocketClient client;
    events.Wire(client);
    std::string big;
    for (int i = 0; big.size() < 1'000'000; ++i) {
        // Counting upwards makes the text differ from place to place, so a lost, doubled or
        // swapped frame shows in the comparison. A single repeated character would hide a swap.
        big += std::to_string(i) + ",";
    }

    client.Connect(server.Url());
    server.Send(big, 4096);
    server.Send("after");

    const auto data = events.Wait(events.FData, 2);
    ASSERT_EQ(data.size(), 2U);
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not a megabyte of
    // text twice.
    EXPECT_TRUE(data[0] == big) << "first message has " << data[0].size() << " of " << big.size() << " bytes";
    EXPECT_EQ(data[1], "after");
}

// One attempt at a TLS connection: the names in the certificate, the host that the client dials
// and whether the test's CA file is made known. Opens is the expected outcome and also the value
// that accept must have when the certificate event is called.
struct TTlsCase
{
    std::string Name;
    std::vector<std::string> CertificateNames;
    std::string Host;
    bool TrustCaFile;
    bool Opens;
    std::string Status; // the verifier's text as the certificate event sees it
    friend void PrintTo(const TTlsCase& c, std::ostream* os) { *os << c.Name; }
};

class WebSocketClientTls : public testing::TestWithParam<TTlsCase>
{
};

TEST_P(WebSocketClientTls, OpensOnlyWhenTheCertificateIsTrustedForTheHost)
{
    const TTlsCase& test = GetParam();
    TWsTestCertificates certificates(test.CertificateNames);
    TWsTestServer server(certificates.CertificateFile(), certificates.KeyFile());
    std::unique_ptr<TScopedEnv> caFile;
    if (test.TrustCaFile) {
        // Set before Connect, and held by the pointer outside this block so that the variable
        // stays set until the test ends.
        caFile = std::make_unique<TScopedEnv>("TOVRIN_CA_FILE", certificates.CaFile());
    }
    TEvents events;
    TWebSocketClient client;
    events.Wire(client);
    std::vector<std::pair<bool, std::string>> verdicts;
    std::string subject;
    client.OnSSLServerAuthentication = [&](const std::string& pem, const std::vector<std::uint8_t>& der,
                                           const std::string& certSubject, const std::string&,
                                           const std::string& status, bool& accept) {
        EXPECT_THAT(pem, HasSubstr("-----BEGIN CERTIFICATE-----"));
        EXPECT_FALSE(der.empty());
        subject = certSubject;
        // The handler notes accept but does not change it, so the client's own verdict stands.
        // Setting it here would make the test decide what it is meant to check.
        verdicts.emplace_back(accept, status);
    };

    const std::string url = server.Url(test.Host);
    if (test.Opens) {
        ASSERT_NO_THROW(client.Connect(url));
        client.SendText("ping");
        EXPECT_THAT(server.WaitForMessages(1), ElementsAre("ping"));
        server.Send("pong");
        EXPECT_THAT(events.Wait(events.FData, 1), ElementsAre("pong"));
        EXPECT_EQ(server.Origin(), "https://" + test.Host + ":" + std::to_string(server.Port()));
    } else {
        try {
            client.Connect(url);
            FAIL() << "Connect opened " << url;
        } catch (const EWebSocketException& e) {
            EXPECT_EQ(std::string(e.what()), "Server certificate rejected (" + test.Status + ")");
        }
        EXPECT_FALSE(client.Connected());
        // A failed attempt still reports once through OnConnected, with a code other than 0,
        // besides raising from Connect.
        const auto connected = events.Now(events.FConnected);
        ASSERT_EQ(connected.size(), 1U);
        EXPECT_NE(connected[0].Code, 0);
    }
    // One entry means that the event came once for the attempt, with the verdict and its text
    // together.
    EXPECT_THAT(verdicts, ElementsAre(std::make_pair(test.Opens, test.Status)));
    EXPECT_EQ(subject, "CN=Tovrin test server");
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, WebSocketClientTls,
    testing::Values(
        TTlsCase{"Untrusted",
                 {"localhost", "127.0.0.1"},
                 "127.0.0.1",
                 false,
                 false,
                 "unable to get local issuer certificate"},
        TTlsCase{"TrustedByCaFileForAddress", {"localhost", "127.0.0.1"}, "127.0.0.1", true, true, "ok"},
        TTlsCase{"TrustedByCaFileForName", {"localhost"}, "localhost", true, true, "ok"},
        TTlsCase{"WrongAddress", {"other.example", "127.0.0.2"}, "127.0.0.1", true, false, "IP address mismatch"},
        TTlsCase{"WrongName", {"other.example", "127.0.0.1"}, "localhost", true, false, "hostname mismatch"}),
    [](const testing::TestParamInfo<TTlsCase>& c) { return c.param.Name; });

struct TCloseCase
{
    std::string Name;
    // A plain function pointer is enough, since the lambdas stored here capture nothing.
    void (*Close)(TWebSocketClient&);
    friend void PrintTo(const TCloseCase& c, std::ostream* os) { *os << c.Name; }
};

class WebSocketClientCloseInHandler : public testing::TestWithParam<TCloseCase>
{
};

TEST_P(WebSocketClientCloseInHandler, ClosesFromInsideTheDataEventWithoutDeadlock)
{
    TWsTestServer server;
    TEvents events;
    TWebSocketClient client;
    events.Wire(client);
    client.OnDataIn = [&](int, const std::string& text, const std::vector<std::uint8_t>&, bool) {
        events.Add(events.FData, text);
        // Runs inside the client's own event, on its reader thread. Closing must therefore not
        // wait for that thread to end, because a thread that waits for itself never gets on.
        GetParam().Close(client);
    };

    client.Connect(server.Url());
    server.Send("bye");
    server.Send("never seen");

    EXPECT_THAT(events.Wait(events.FDisconnected, 1), ElementsAre(TStatus{1000, "Connection closed"}));
    EXPECT_TRUE(server.WaitForClientGone());
    EXPECT_FALSE(client.Connected());
    // The second message may already have reached the client when the handler closes the
    // connection, yet it must not be delivered after that.
    EXPECT_THAT(events.Now(events.FData), ElementsAre("bye"));
    EXPECT_THROW(client.SendText("late"), EWebSocketException);
    // A new connection after one closed from inside its own handler.
    client.OnDataIn = nullptr;
    client.Connect(server.Url());
    client.SendText("again");
    EXPECT_THAT(server.WaitForMessages(1), ElementsAre("again"));
}

INSTANTIATE_TEST_SUITE_P(Ways, WebSocketClientCloseInHandler,
                         testing::Values(TCloseCase{"Disconnect", [](TWebSocketClient& c) { c.Disconnect(); }},
                                         TCloseCase{"ConnectedFalse",
                                                    [](TWebSocketClient& c) { c.SetConnected(false); }}),
                         [](const testing::TestParamInfo<TCloseCase>& c) { return c.param.Name; });

TEST(WebSocketClient, ServerCloseFiresDisconnectedWithItsCode)
{
    TWsTestServer server;
    TEvents events;
    TWebSocketClient client;
    events.Wire(client);
    // As the client module does: the handler marks the stream closed.
    client.OnDisconnected = [&](int code, const std::string& text) {
        // Closed before the entry is added: as soon as Wait sees the entry, the test thread asks
        // Connected(), and the other order would let it ask too early.
        client.SetConnected(false);
        events.Add(events.FDisconnected, {code, text});
    };
    client.Connect(server.Url());

    server.Close(4000, "going away");

    EXPECT_THAT(events.Wait(events.FDisconnected, 1), ElementsAre(TStatus{4000, "going away"}));
    EXPECT_FALSE(client.Connected());
    EXPECT_THROW(client.SendText("late"), EWebSocketException);
    EXPECT_TRUE(events.Now(events.FErrors).empty());
}

TEST(WebSocketClient, ConnectedHandlerErrorIsReportedAndAbortsConnect)
{
    TWsTestServer server;
    TEvents events;
    TWebSocketClient client;
    events.Wire(client);
    // The exception comes out in two places: OnError gets it with a prefix and the code -1, and
    // Connect raises its bare text as an EWebSocketException. The connection is given up as well,
    // which the server sees.
    client.OnConnected = [](int, const std::string&) { throw std::runtime_error("HTTPProtocolError:500"); };

    try {
        client.Connect(server.Url());
        FAIL() << "Connect returned";
    } catch (const EWebSocketException& e) {
        EXPECT_EQ(std::string(e.what()), "HTTPProtocolError:500");
    }

    EXPECT_FALSE(client.Connected());
    EXPECT_THAT(events.Now(events.FErrors),
                ElementsAre(TStatus{-1, "Error in OnConnected handler: HTTPProtocolError:500"}));
    EXPECT_TRUE(server.WaitForClientGone());
}

TEST(WebSocketClient, RefusedConnectionRaisesAndReportsItsStatus)
{
    std::string url;
    {
        // Destroyed at the end of the block, so the address stays well formed while its server is
        // gone.
        TWsTestServer gone;
        url = gone.Url();
    }
    TEvents events;
    TWebSocketClient client;
    events.Wire(client);

    EXPECT_THROW(client.Connect(url), EWebSocketException);

    const auto connected = events.Now(events.FConnected);
    ASSERT_EQ(connected.size(), 1U);
    EXPECT_NE(connected[0].Code, 0);
    // Only the start is compared, because the port differs from run to run.
    EXPECT_THAT(connected[0].Text, HasSubstr("Cannot connect to 127.0.0.1:"));
    EXPECT_FALSE(client.Connected());
}

struct TDeclineCase
{
    std::string Name;
    bool Secure;
    unsigned Status;
    friend void PrintTo(const TDeclineCase& c, std::ostream* os) { *os << c.Name; }
};

class WebSocketClientDeclined : public testing::TestWithParam<TDeclineCase>
{
};

TEST_P(WebSocketClientDeclined, RaisesAsSoonAsTheServerAnswersTheUpgrade)
{
    const TDeclineCase& test = GetParam();
    std::unique_ptr<TWsTestCertificates> certificates;
    std::unique_ptr<TScopedEnv> caFile;
    // Declared last of the three, so it is destroyed first, before the certificates whose files it
    // was given.
    std::unique_ptr<TWsTestServer> server;
    if (test.Secure) {
        certificates = std::make_unique<TWsTestCertificates>(std::vector<std::string>{"127.0.0.1"});
        caFile = std::make_unique<TScopedEnv>("TOVRIN_CA_FILE", certificates->CaFile());
        server = std::make_unique<TWsTestServer>(certificates->CertificateFile(), certificates->KeyFile());
    } else {
        server = std::make_unique<TWsTestServer>();
    }
    server->DeclineUpgrades(test.Status);
    TEvents events;
    TWebSocketClient client;
    events.Wire(client);
    const std::string expected = "WebSocket handshake failed: The WebSocket handshake was declined by the remote peer";

    const auto started = std::chrono::steady_clock::now();
    try {
        client.Connect(server->Url());
        FAIL() << "Connect opened " << server->Url();
    } catch (const EWebSocketException& e) {
        EXPECT_EQ(std::string(e.what()), expected);
    }
    // The refusal is the answer; the handshake time-out (10 s) must not be waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    EXPECT_FALSE(client.Connected());
    const auto connected = events.Now(events.FConnected);
    ASSERT_EQ(connected.size(), 1U);
    EXPECT_NE(connected[0].Code, 0);
    // The same text is expected for 403 and 404, so the status itself is not part of what the
    // caller learns.
    EXPECT_EQ(connected[0].Text, expected);
}

INSTANTIATE_TEST_SUITE_P(Servers, WebSocketClientDeclined,
                         testing::Values(TDeclineCase{"Plain", false, 403}, TDeclineCase{"Secure", true, 404}),
                         [](const testing::TestParamInfo<TDeclineCase>& c) { return c.param.Name; });

TEST(WebSocketClient, SendsFromSeveralThreadsWhileFramesArrive)
{
    constexpr int Threads = 4;
    constexpr int PerThread = 250;
    constexpr int Incoming = 500;
    TWsTestServer server;
    TEvents events;
    TWebSocketClient client;
    events.Wire(client);
    client.Connect(server.Url());

    std::thread pusher([&] {
        for (int i = 0; i < Incoming; ++i) {
            server.Send(std::to_string(i));
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < Threads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i) {
                // The text names its sender and its place in that sender's row: "2:17" is the
                // eighteenth message of thread 2.
                client.SendText(std::to_string(t) + ":" + std::to_string(i));
            }
        });
    }
    for (auto& sender : senders) {
        sender.join();
    }
    pusher.join();

    const std::size_t total = static_cast<std::size_t>(Threads) * PerThread;
    const auto received = server.WaitForMessages(total);
    ASSERT_EQ(received.size(), total);
    std::vector<int> next(Threads, 0);
    for (const std::string& message : received) {
        const int thread = std::stoi(message.substr(0, message.find(':')));
        const int index = std::stoi(message.substr(message.find(':') + 1));
        // Messages of different threads may mix in any way, but those of one thread must keep
        // their order. next[t] is the index due from thread t: "2:17" is right only while next[2]
        // is 17, which then becomes 18.
        EXPECT_EQ(index, next[thread]++) << "out of order from thread " << thread;
    }
    const auto data = events.Wait(events.FData, Incoming);
    ASSERT_EQ(data.size(), static_cast<std::size_t>(Incoming));
    for (int i = 0; i < Incoming; ++i) {
        EXPECT_EQ(data[i], std::to_string(i));
    }
}

} // namespace
