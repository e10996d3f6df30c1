/*
 * Sends requests through THttpRequest to a simulated server and compares what arrived there with
 * what was set, and what the request object reports with what the server replied. The fixture
 * supplies the server and its record of requests; one request object serves a whole test, so
 * settings carry over between calls of Execute() until they are changed or cleared. An HTTP error
 * status is an ordinary reply, while a failed transfer, a refused URL or a certificate problem
 * raises EHttpError. Replies are scripted before the Execute() they are meant for.
 */
#include "platform/http/Http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/SimulatorFixture.h"

namespace {

using namespace std::chrono_literals;

class HttpRequest : public TSimulatorFixture
{
protected:
    // Asks for the base URL at each call, because a restarted server has another port. The base
    // ends in "/api/", so "anything" arrives as "/api/anything".
    std::string Url(const std::string& path) { return Server().BaseUrl() + path; }

    THttpRequest FRequest;
};

TEST_F(HttpRequest, SendsMethodHeadersAndBodyAsSet)
{
    struct TCase
    {
        THttpMethod Method;
        std::string MethodText;
        // No value means that SetBody is not called at all.
        std::optional<std::string> Body;
    };
    const TCase cases[] = {
        {THttpMethod::Get, "GET", std::nullopt},       {THttpMethod::Post, "POST", R"({"User": {"login_id": "a\"b"}})"},
        {THttpMethod::Post, "POST", std::nullopt},     {THttpMethod::Put, "PUT", "{}"},
        {THttpMethod::Delete, "DELETE", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.MethodText + " " + c.Body.value_or("(no body)"));
        // Clears the simulator's record and the request's own settings, so that entry 0 belongs to
        // this case and no body or header is left from the one before.
        Sim().ClearRequests();
        FRequest.ClearParams();
        FRequest.SetBaseUrl(Url("anything"));
        FRequest.SetMethod(c.Method);
        FRequest.AddHeader("bs-session-id", "abc");
        if (c.Body)
            FRequest.SetBody(*c.Body, "application/json");
        FRequest.Execute();

        const auto requests = Sim().Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].Method, c.MethodText);
        EXPECT_EQ(requests[0].Path, "/api/anything");
        EXPECT_EQ(requests[0].Header("bs-session-id"), "abc");
        EXPECT_EQ(requests[0].Body, c.Body.value_or(""));
        // Without a body of ours no content type goes out, not even libcurl's form default.
        EXPECT_EQ(requests[0].Header("Content-Type"),
                  c.Body ? std::optional<std::string>("application/json") : std::nullopt);
    }
}

// libcurl takes a header line with nothing after the colon as an order to leave the header out, so
// an empty value needs its own form. The lookup gives no value for a missing header, which does
// not equal "".
TEST_F(HttpRequest, EmptyHeaderValueIsStillSent)
{
    FRequest.SetBaseUrl(Url("anything"));
    FRequest.AddHeader("bs-session-id", "");
    FRequest.Execute();
    EXPECT_EQ(Sim().Requests().at(0).Header("bs-session-id"), "");
}

TEST_F(HttpRequest, ClearParamsDropsEverythingOfTheEarlierRequest)
{
    FRequest.SetBaseUrl(Url("anything"));
    FRequest.SetMethod(THttpMethod::Post);
    FRequest.AddHeader("X-Old", "1");
    FRequest.AddQueryParameter("old", "1");
    FRequest.SetBody("old body", "text/plain");
    FRequest.Execute();

    // Drops headers, query parameters and body but keeps the base URL: the second request goes to
    // the same path without setting it again, now without "?old=1".
    FRequest.ClearParams();
    FRequest.SetMethod(THttpMethod::Get);
    FRequest.Execute();

    const TSimRequest second = Sim().Requests().at(1);
    EXPECT_EQ(second.Target, "/api/anything");
    EXPECT_EQ(second.Header("X-Old"), std::nullopt);
    EXPECT_EQ(second.Body, "");
}

TEST(HttpEncode, EncodesEverythingButUnreservedCharacters)
{
    // Encoding works on bytes and not on characters: the two UTF-8 bytes of one letter, C3 BC,
    // become %C3%BC. A slash is encoded too, so the function suits a single part of a URL and not
    // a whole one.
    const std::pair<std::string, std::string> cases[] = {
        {"AZaz09-._~", "AZaz09-._~"}, {"a b/c", "a%20b%2Fc"}, {"?&=#%+", "%3F%26%3D%23%25%2B"},
        {"\"\\", "%22%5C"},           {"\xC3\xBC", "%C3%BC"}, {"", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(THttpRequest::Encode(text), expected) << text;
}

TEST_F(HttpRequest, QueryParametersArriveEncoded)
{
    // The base URL already has a query, so the parameter is joined with "&" instead of "?", and
    // "limit=0" stays as given. Name and value are both encoded; a bare "&" in "a&b c" would start
    // another parameter.
    FRequest.SetBaseUrl(Url("users?limit=0"));
    FRequest.AddQueryParameter("search text", "a&b c");
    FRequest.Execute();
    EXPECT_EQ(Sim().Requests().at(0).Target, "/api/users?limit=0&search%20text=a%26b%20c");
}

TEST_F(HttpRequest, ErrorStatusesAreRepliesWithHeadersAndBody)
{
    for (int status : {200, 400, 404, 500}) {
        SCOPED_TRACE(status);
        Sim().ScriptReply("GET", "/api/anything",
                          {status, {{"X-ReQuEsT-Id", "7"}, {"bs-session-id", "s1"}}, "body " + std::to_string(status)});
        FRequest.SetBaseUrl(Url("anything"));
        FRequest.Execute();
        EXPECT_EQ(FRequest.Status(), status);
        EXPECT_EQ(FRequest.Body(), "body " + std::to_string(status));
        // Header names are looked up without regard to case: the reply's odd spelling is found by
        // a lower-case name.
        EXPECT_EQ(FRequest.Header("x-request-id"), "7");
        EXPECT_EQ(FRequest.Header("BS-SESSION-ID"), "s1");
        EXPECT_EQ(FRequest.Header("X-Missing"), std::nullopt);
    }
}

TEST_F(HttpRequest, ReplyHeadersComeFromTheLastReplyOnly)
{
    Sim().ScriptReply("GET", "/api/anything", {200, {{"bs-session-id", "s1"}}, ""});
    FRequest.SetBaseUrl(Url("anything"));
    FRequest.Execute();
    // The scripted reply serves the first request only. The second reply has no session header,
    // and the value from the first must not show through.
    FRequest.Execute();
    EXPECT_EQ(FRequest.Header("bs-session-id"), std::nullopt);
}

TEST_F(HttpRequest, FailedTransfersRaise)
{
    struct TCase
    {
        const char* Name;
        TSimReply Reply;
        const char* Message;
    };
    // The first server holds its reply back for 5 s, far beyond the 300 ms allowed below; the
    // second closes the connection without sending a byte.
    const TCase cases[] = {
        {"silent server", {0, {}, "", 5s, false}, "Operation timed out after "},
        {"dropped connection", {0, {}, "", 0ms, true}, "Empty reply from server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Sim().ScriptReply("GET", "/api/anything", c.Reply);
        FRequest.SetBaseUrl(Url("anything"));
        FRequest.SetTimeouts(1s, 300ms);
        try {
            FRequest.Execute();
            ADD_FAILURE() << "no error";
        } catch (const EHttpError& e) {
            // Only the start is compared, because libcurl's time-out text goes on with the
            // measured time.
            EXPECT_THAT(e.what(), ::testing::StartsWith(c.Message));
        }
    }
}

// A URL that is not http(s) must not reach anyone: libcurl would guess a scheme and a host for it, and the
// sign-in sends its password in the body.
TEST_F(HttpRequest, OnlyHttpAndHttpsUrlsAreSent)
{
    // Cuts off the scheme and keeps host, port and the "/api/" path, so the URLs built from it
    // would reach the running simulator if they were sent.
    const std::string hostAndPort = Server().BaseUrl().substr(std::string("http://").size());
    // Covers an empty URL, a bare path, a missing scheme, two foreign schemes and a leading blank,
    // which is refused and not trimmed.
    const std::string urls[] = {
        "", "login", hostAndPort + "login", "ftp://" + hostAndPort + "login", "file:///dev/null", " http://x/",
    };
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        FRequest.SetBaseUrl(url);
        FRequest.SetMethod(THttpMethod::Post);
        FRequest.SetBody(R"({"User": {"login_id": "admin","password": "secret"}})", "application/json");
        try {
            FRequest.Execute();
            ADD_FAILURE() << "sent";
        } catch (const EHttpError& e) {
            EXPECT_EQ(std::string(e.what()), "URL rejected: '" + url + "' is not an http:// or https:// URL");
        }
    }
    EXPECT_TRUE(Sim().Requests().empty());

    // The scheme may be in capitals. Method and body are still those of the last refused URL, so
    // this is the same request with a valid URL.
    FRequest.SetBaseUrl("HTTP://" + hostAndPort + "login");
    FRequest.Execute();
    EXPECT_EQ(Sim().Requests().size(), 1u);
}

TEST_F(HttpRequest, ClosedPortRaises)
{
    // Taken before the restart, so it keeps the port that the server is about to leave.
    const std::string url = Url("anything");
    Restart(false); // the old port is free now
    FRequest.SetBaseUrl(url);
    EXPECT_THROW(FRequest.Execute(), EHttpError);
}

TEST_F(HttpRequest, HttpsAcceptsOnlyACertificateOfATrustedCa)
{
    // From here the server speaks TLS with a certificate from its own test CA, which the system
    // does not know.
    Restart(true);
    const std::string port = Server().Port();
    FRequest.SetBaseUrl(Url("login"));
    try {
        FRequest.Execute();
        ADD_FAILURE() << "an untrusted certificate was accepted";
    } catch (const EHttpError& e) {
        EXPECT_EQ(std::string(e.what()), "SSL certificate problem: unable to get local issuer certificate");
    }
    // The handshake fails before any HTTP is sent, so the simulator sees no request.
    EXPECT_TRUE(Sim().Requests().empty());

    // Adds the test CA for the rest of the scope. The request object that has just failed must
    // pick it up at its next Execute().
    TScopedCaTrust trust(Server().CA()->CaFile());
    // libcurl also compares the host with the names in the certificate, so the address and the
    // host name are both tried.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        FRequest.SetBaseUrl("https://" + host + ":" + port + "/api/anything");
        FRequest.Execute();
        // Nothing is scripted for this path, so a 404 from the simulator proves that the
        // connection was accepted.
        EXPECT_EQ(FRequest.Status(), 404);
    }
}

TEST_F(HttpRequest, UnreadableExtraCaFileRaises)
{
    Restart(true);
    // Names a file that does not exist. The request has to fail instead of going on without the
    // extra CA.
    TScopedCaTrust trust(Server().CA()->Folder() + "/missing.pem");
    FRequest.SetBaseUrl(Url("anything"));
    EXPECT_THROW(FRequest.Execute(), EHttpError);
}

} // namespace
