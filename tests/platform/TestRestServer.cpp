/*
 * Checks TRestServer from the outside over loopback connections: the base URLs it refuses, the
 * replies it gives, and how it starts, stops and takes its port. Tests usually start on port 0,
 * which lets the system pick a free port, and Root then builds the client URL from the port the
 * server reports, so it is of use only after Start. The request table shares one server among its
 * rows, while the other tests build their own.
 */
#include "platform/restserver/RestServer.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/HttpProbe.h"

namespace {

std::string Root(const TRestServer& server)
{
    return "http://127.0.0.1:" + std::to_string(server.Port());
}

/// Whether anything answers HTTP at `url`.
bool Answers(const std::string& url)
{
    try {
        // The status is not looked at: a 404 also counts as an answer, because HttpProbe returns
        // it as a normal reply.
        HttpProbe("GET", url);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

TEST(RestServerBaseUrl, UnusableOnesAreRefusedWithAClearMessage)
{
    // Each URL breaks one rule and must give its exact message. 65536 is one above the largest
    // 16-bit port, while 0 is valid, so the https case fails for its scheme alone.
    const struct
    {
        const char* Url;
        const char* Message;
    } cases[] = {
        {"http://:8989/api", "Invalid base URL \"http://:8989/api\": no host"},
        {"http://[]:8989/api", "Invalid base URL \"http://[]:8989/api\": no host"},
        // The path is joined to the port as it is.
        {"http://127.0.0.1:0api",
         "Invalid base URL \"http://127.0.0.1:0api\": the port \"0api\" is not a number from 0 to 65535 (a path must "
         "begin with \"/\")"},
        {"http://127.0.0.1:65536/api",
         "Invalid base URL \"http://127.0.0.1:65536/api\": the port \"65536\" is not a number from 0 to 65535 (a path "
         "must begin with \"/\")"},
        {"http://127.0.0.1:/api",
         "Invalid base URL \"http://127.0.0.1:/api\": the port \"\" is not a number from 0 to 65535 (a path must begin "
         "with \"/\")"},
        {"http://127.0.0.1/api", "Invalid base URL \"http://127.0.0.1/api\": no port"},
        {"https://127.0.0.1:0/api", "Invalid base URL \"https://127.0.0.1:0/api\": only http:// is served"},
        {"", "Invalid base URL \"\": only http:// is served"},
    };
    for (const auto& c : cases) {
        TRestServer server;
        server.SetBaseUrl(c.Url);
        try {
            // SetBaseUrl takes the text without complaint; the URL is checked here, so this is
            // where the exception is expected.
            server.Start();
            ADD_FAILURE() << c.Url << " started";
        } catch (const ERestServerError& e) {
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
        // A failed start has to leave the server as if it had not been tried: inactive and without
        // a port.
        EXPECT_FALSE(server.Active()) << c.Url;
        EXPECT_EQ(server.Port(), 0) << c.Url;
    }
}

// One row of the request table: what is sent and what must come back.
struct TRequestCase
{
    const char* Name;
    const char* Method;
    const char* Path;
    std::vector<std::string> Headers;
    long Status;
    std::string Body;
    // Further reply headers and their values; an empty value: the header must be missing.
    std::vector<std::pair<std::string, std::string>> Expected;
};

// GoogleTest finds this function through the type of its argument and prints the row name in
// reports instead of the bytes of the structure.
void PrintTo(const TRequestCase& c, std::ostream* os)
{
    *os << c.Name;
}

class RestServerRequests : public testing::TestWithParam<TRequestCase>
{
protected:
    // Runs once before the first row, so all rows talk to the same server and must not rely on
    // each other or on their order.
    static void SetUpTestSuite()
    {
        FServer = new TRestServer;
        FServer->SetBaseUrl("http://127.0.0.1:0/tms/xdata");
        FServer->Start();
    }
    static void TearDownTestSuite()
    {
        delete FServer;
        FServer = nullptr;
    }

    static TRestServer* FServer;
};

TRestServer* RestServerRequests::FServer = nullptr;

// Twelve bytes long, which the HEAD row repeats as its Content-Length; a change here needs the
// same change there.
const std::string ServiceDocument = R"({"value":[]})";
const std::string NotFound = R"({"error":{"code":"NotFound","message":"Not found"}})";
const std::string Json = "application/json";
const std::string PreflightMethods = "GET, PUT, PATCH, POST, DELETE, OPTIONS";

TEST_P(RestServerRequests, AnswerWithTheCorsHeaders)
{
    const TRequestCase& c = GetParam();
    // Paths start at the root of the host and not at the base URL, so a row can also ask for
    // something above or beside the base.
    const THttpProbeReply reply = HttpProbe(c.Method, Root(*FServer) + c.Path, c.Headers);
    EXPECT_EQ(reply.Status, c.Status);
    EXPECT_EQ(reply.Body, c.Body);
    // Checked outside the table because it holds for every row, the 404 and 405 replies included.
    EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
    for (const auto& [name, value] : c.Expected) {
        if (value.empty()) {
            EXPECT_EQ(reply.Header(name), std::nullopt) << name;
        } else {
            // An optional without a value is unequal to any string, so a missing header fails here
            // without being read.
            EXPECT_EQ(reply.Header(name), value) << name;
        }
    }
}

// The name of a row becomes part of the test name, so it must be unique and consist of letters,
// digits or underscores. "/tms/xdataX" starts with the text of the base but is a different path,
// hence 404. A preflight gets 204 even below the base where no entity set exists, and the headers
// it asks for are sent back; when it asks for none, that reply header is absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestServerRequests,
    testing::Values(
        TRequestCase{"ServiceDocument", "GET", "/tms/xdata", {}, 200, ServiceDocument, {{"Content-Type", Json}}},
        TRequestCase{"ServiceDocumentWithSlash", "GET", "/tms/xdata/", {}, 200, ServiceDocument, {}},
        TRequestCase{"ServiceDocumentWithQuery", "GET", "/tms/xdata?$format=json", {}, 200, ServiceDocument, {}},
        TRequestCase{"FromAnOrigin", "GET", "/tms/xdata", {"Origin: http://app.example"}, 200, ServiceDocument, {}},
        TRequestCase{"Head", "HEAD", "/tms/xdata", {}, 200, "", {{"Content-Length", "12"}}},
        TRequestCase{"NoEntitySet", "GET", "/tms/xdata/Customers", {}, 404, NotFound, {{"Content-Type", Json}}},
        TRequestCase{"AboveTheBase", "GET", "/tms", {}, 404, NotFound, {}},
        TRequestCase{"BaseAsAPrefixOnly", "GET", "/tms/xdataX", {}, 404, NotFound, {}},
        TRequestCase{"WriteToTheBase",
                     "POST",
                     "/tms/xdata",
                     {},
                     405,
                     R"({"error":{"code":"MethodNotAllowed","message":"Method not allowed"}})",
                     {{"Allow", "GET, HEAD, OPTIONS"}}},
        TRequestCase{"Preflight",
                     "OPTIONS",
                     "/tms/xdata",
                     {"Origin: http://app.example", "Access-Control-Request-Method: PUT",
                      "Access-Control-Request-Headers: content-type, authorization"},
                     204,
                     "",
                     {{"Access-Control-Allow-Methods", PreflightMethods},
                      {"Access-Control-Allow-Headers", "content-type, authorization"}}},
        TRequestCase{"PreflightAtAnyPath",
                     "OPTIONS",
                     "/tms/xdata/Customers(1)",
                     {"Origin: http://app.example", "Access-Control-Request-Method: DELETE"},
                     204,
                     "",
                     {{"Access-Control-Allow-Methods", PreflightMethods}, {"Access-Control-Allow-Headers", ""}}}),
    [](const testing::TestParamInfo<TRequestCase>& param) { return std::string(param.param.Name); });

TEST(RestServer, AHostNameIsServedAtItsAddress)
{
    TRestServer server;
    server.SetBaseUrl("http://localhost:0/api/");
    server.Start();
    ASSERT_TRUE(server.Active());
    EXPECT_EQ(HttpProbe("GET", Root(server) + "/api").Body, ServiceDocument);
}

TEST(RestServer, StopsRestartsAtTheSamePortAndStopsWhenReleased)
{
    // Declared outside the block because the port is needed once the server is gone.
    std::uint16_t port = 0;
    {
        TRestServer server;
        server.SetBaseUrl("http://127.0.0.1:0/");
        server.Start();
        // Remembered now, since Port returns 0 after the stop.
        port = server.Port();
        ASSERT_NE(port, 0);
        // The server closes this connection first, so its side of it lingers after the stop.
        EXPECT_EQ(HttpProbe("GET", Root(server) + "/", {"Connection: close"}).Status, 200);

        // An idle client connection must not hold the stop.
        const int idle = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Connects but sends no request, so the server has an open connection with nothing to
        // answer.
        ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);

        server.Stop();
        ::close(idle);
        EXPECT_FALSE(server.Active());
        EXPECT_EQ(server.Port(), 0);
        // Uses the saved number because Root would now build a URL with port 0.
        EXPECT_FALSE(Answers("http://127.0.0.1:" + std::to_string(port) + "/"));

        // The connection that the server closed earlier can still be in TIME_WAIT on this port, so
        // binding it again relies on address reuse. The new path shows that a stopped server takes
        // a new base URL.
        server.SetBaseUrl("http://127.0.0.1:" + std::to_string(port) + "/v2");
        server.Start();
        EXPECT_EQ(server.Port(), port);
        EXPECT_EQ(HttpProbe("GET", Root(server) + "/v2").Body, ServiceDocument);
        // A second start while it runs changes nothing.
        server.Start();
        EXPECT_EQ(server.Port(), port);
    }
    // The block ended without a call to Stop, so the destructor has to have closed the port.
    EXPECT_FALSE(Answers("http://127.0.0.1:" + std::to_string(port) + "/v2"));
}

TEST(RestServer, APortInUseIsRefused)
{
    TRestServer first;
    first.SetBaseUrl("http://127.0.0.1:0/");
    first.Start();
    // The port the system gave to the first server is certainly taken, which a fixed number would
    // not guarantee.
    const std::string port = std::to_string(first.Port());

    TRestServer second;
    second.SetBaseUrl("http://127.0.0.1:" + port + "/");
    try {
        second.Start();
        ADD_FAILURE() << "two servers on one port";
    } catch (const ERestServerError& e) {
        // The end of the message is the system's text for EADDRINUSE.
        EXPECT_EQ(std::string(e.what()), "Cannot listen on 127.0.0.1:" + port + ": Address already in use");
    }
    EXPECT_FALSE(second.Active());
    // The failed start must not disturb the server that owns the port.
    EXPECT_EQ(HttpProbe("GET", Root(first) + "/").Status, 200);
}

} // namespace
