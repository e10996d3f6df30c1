/*
 * Runs TRestServer on real loopback sockets and checks what a client sees: refused base URLs,
 * replies and CORS headers, rebinding, and behaviour when descriptors run out. The in-process
 * tests bind port 0, so the system picks a free port, and read it back through Port() only after
 * Start(). The descriptor tests fork the server into a child process, because the limit applies to
 * a whole process, and steer it by one-byte commands, each answered by one 64-bit number. Raw
 * client sockets then hold connections open while the child's CPU time and its answers are
 * measured.
 */
#include "platform/restserver/RestServer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/HttpProbe.h"

namespace {

// Port() is read at the call, so the server must already be running; after a stop the result would
// name port 0.
std::string Root(const TRestServer& server)
{
    return "http://127.0.0.1:" + std::to_string(server.Port());
}

/// Whether anything answers HTTP at `url`.
bool Answers(const std::string& url)
{
    // An error status still counts as an answer: HttpProbe returns 404 and 405 replies normally,
    // as the request cases below rely on. Only a thrown std::runtime_error gives false.
    try {
        HttpProbe("GET", url);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

TEST(RestServerBaseUrl, UnusableOnesAreRefusedWithAClearMessage)
{
    // Messages are compared whole, so a change of wording in the server must be repeated here.
    // 65536 is one past the largest port; port 0 is valid in itself and is refused here only for
    // the scheme or the text joined to it.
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
    // A new server for each case keeps one refusal from influencing the next.
    for (const auto& c : cases) {
        TRestServer server;
        server.SetBaseUrl(c.Url);
        try {
            server.Start();
            // ADD_FAILURE records the failure without leaving the loop, so the remaining URLs are
            // still tried.
            ADD_FAILURE() << c.Url << " started";
        } catch (const ERestServerError& e) {
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
        // A refused start must leave the server as if never started: inactive and with port 0.
        EXPECT_FALSE(server.Active()) << c.Url;
        EXPECT_EQ(server.Port(), 0) << c.Url;
    }
}

struct TRequestCase
{
    // Becomes the last part of the test's name, so it must be unique among the cases and hold only
    // letters, digits or underscores.
    const char* Name;
    const char* Method;
    const char* Path;
    // Whole request header lines in the form "Name: value".
    std::vector<std::string> Headers;
    long Status;
    std::string Body;
    // Further reply headers and their values; an empty value: the header must be missing.
    std::vector<std::pair<std::string, std::string>> Expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TRequestCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const TRequestCase& c, std::ostream* os)
{
    *os << c.Name;
}

// All cases share one server, started before the first and released after the last, so no case may
// change its state.
class RestServerRequests : public testing::TestWithParam<TRequestCase>
{
protected:
    static void SetUpTestSuite()
    {
        FServer = new TRestServer;
        FServer->SetBaseUrl("http://127.0.0.1:0/tms/xdata");
        // Has to come before any test body, since Root() needs the port bound here.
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

// Exactly 12 bytes, which the Head case expects as Content-Length; change both together.
const std::string ServiceDocument = R"({"value":[]})";
const std::string NotFound = R"({"error":{"code":"NotFound","message":"Not found"}})";
const std::string Json = "application/json";
// Compared as text, so the order of the methods counts. It is wider than the Allow list of the 405
// reply, which names only what the base path itself takes.
const std::string PreflightMethods = "GET, PUT, PATCH, POST, DELETE, OPTIONS";

TEST_P(RestServerRequests, AnswerWithTheCorsHeaders)
{
    const TRequestCase& c = GetParam();
    const THttpProbeReply reply = HttpProbe(c.Method, Root(*FServer) + c.Path, c.Headers);
    EXPECT_EQ(reply.Status, c.Status);
    EXPECT_EQ(reply.Body, c.Body);
    // Checked for every case, so the 404, 405 and 204 replies must carry it too, even when the
    // request sent no Origin.
    EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
    // An empty value demands that the header be absent; one present but empty would fail.
    // PreflightAtAnyPath uses this: it sends no Access-Control-Request-Headers, so
    // Access-Control-Allow-Headers must not appear.
    for (const auto& [name, value] : c.Expected) {
        if (value.empty()) {
            EXPECT_EQ(reply.Header(name), std::nullopt) << name;
        } else {
            EXPECT_EQ(reply.Header(name), value) << name;
        }
    }
}

// The closing lambda puts the case's Name in place of an index, giving names such as
// Cases/RestServerRequests.AnswerWithTheCorsHeaders/Head to filter by.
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

TEST(RestServer, PlusAndStarServeEveryInterface)
{
    // Turns a failed probe into its error text, so the comparison below shows the reason and the
    // loop goes on to the other host.
    const auto body = [](const std::string& url) {
        try {
            return HttpProbe("GET", url).Body;
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
    };
    const bool ipv6 = HasIpv6Loopback();
    for (const std::string host : {"+", "*"}) {
        TRestServer server;
        server.SetBaseUrl("http://" + host + ":0/api");
        server.Start();
        ASSERT_TRUE(server.Active()) << host;
        EXPECT_NE(server.Port(), 0) << host;
        EXPECT_EQ(body(Root(server) + "/api"), ServiceDocument) << host;
        if (ipv6) {
            // The same port number must answer on IPv6 as well, not just on the IPv4 address
            // probed above.
            EXPECT_EQ(body("http://[::1]:" + std::to_string(server.Port()) + "/api"), ServiceDocument) << host;
        }
    }
    if (!ipv6) {
        std::cout << "no IPv6 loopback on this machine: ::1 not probed\n";
    }
}

TEST(RestServer, StopsRestartsAtTheSamePortAndStopsWhenReleased)
{
    // Declared outside the block because the last check needs the port after the server is
    // destroyed.
    std::uint16_t port = 0;
    {
        TRestServer server;
        server.SetBaseUrl("http://127.0.0.1:0/");
        server.Start();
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
        // The kernel completes this connection by itself, and no byte is ever sent on it. It is
        // closed only after Stop(), so it is open for the whole stop.
        ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);

        server.Stop();
        ::close(idle);
        EXPECT_FALSE(server.Active());
        EXPECT_EQ(server.Port(), 0);
        // Port() is 0 by now, so the URL is built from the saved number.
        EXPECT_FALSE(Answers("http://127.0.0.1:" + std::to_string(port) + "/"));

        // Binds the very port whose closed connection may still linger in the system, which must
        // not make the start fail. The new path shows that the base URL can be changed between
        // runs.
        server.SetBaseUrl("http://127.0.0.1:" + std::to_string(port) + "/v2");
        server.Start();
        EXPECT_EQ(server.Port(), port);
        EXPECT_EQ(HttpProbe("GET", Root(server) + "/v2").Body, ServiceDocument);
        // A second start while it runs changes nothing.
        server.Start();
        EXPECT_EQ(server.Port(), port);
    }
    // The block ended without a Stop(), so here it is the destructor that must have freed the
    // port.
    EXPECT_FALSE(Answers("http://127.0.0.1:" + std::to_string(port) + "/v2"));
}

TEST(RestServer, APortInUseIsRefused)
{
    TRestServer first;
    first.SetBaseUrl("http://127.0.0.1:0/");
    first.Start();
    // Taken from the running first server, so the clash is certain without relying on a fixed port
    // number.
    const std::string port = std::to_string(first.Port());

    TRestServer second;
    second.SetBaseUrl("http://127.0.0.1:" + port + "/");
    try {
        second.Start();
        ADD_FAILURE() << "two servers on one port";
    } catch (const ERestServerError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot listen on 127.0.0.1:" + port + ": Address already in use");
    }
    EXPECT_FALSE(second.Active());
    // The refused start must not disturb the server that already holds the port.
    EXPECT_EQ(HttpProbe("GET", Root(first) + "/").Status, 200);
}

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// An upper bound for a hung peer, not a delay: waits end as soon as data arrives.
constexpr auto Deadline = 10s;

/// Waits until `fd` is readable; false when the deadline passes first.
bool Readable(int fd, TClock::time_point deadline)
{
    for (;;) {
        // Worked out anew on each round, so interruptions by signals cannot stretch the total
        // wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        pollfd p{fd, POLLIN, 0};
        // poll takes a negative timeout as "wait for ever", so a passed deadline is raised to 0: 5
        // ms too late gives -5, then 0. One look is still made, so a deadline of now means "is
        // something there already".
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        // Also true when the peer has closed or failed; the caller's read then reports that.
        if (ready > 0) {
            return true;
        }
        // 0 means the time ran out. Only an interrupted call goes round again.
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

/// A REST server in a process of its own with a low descriptor limit, so that a flood reaches the limit
/// without touching this process. Driven over two pipes: a command byte out, a number back.
class TServerProcess
{
public:
    // Returns once the child's server is listening, or throws if it could not start.
    explicit TServerProcess(rlim_t descriptors)
    {
        int commands[2];
        int replies[2];
        if (::pipe(commands) != 0 || ::pipe(replies) != 0) {
            throw std::runtime_error(std::strerror(errno));
        }
        // The pipes must exist before the fork so that both processes hold them.
        FPid = ::fork();
        if (FPid == 0) {
            // This also closes the child's copy of the command pipe's write end. If the child kept
            // it, its read would never see the end of the commands and the destructor would wait
            // for ever.
            CloseAllBut({commands[0], replies[1]});
            // Never returns, so the child cannot run on into the tests.
            Serve(commands[0], replies[1], descriptors);
        }
        ::close(commands[0]);
        ::close(replies[1]);
        // With the child's ends closed here, a child that dies shows as end of file on FReplies at
        // once, rather than as a wait of the full Deadline.
        FCommands = commands[1];
        FReplies = replies[0];
        // The child sends its port unasked, as the first number on the pipe. It must be read
        // before any command, or every later answer would be taken for the one before it.
        FPort = static_cast<std::uint16_t>(Read());
    }
    // The commands must be closed before waitpid, as that is what ends the child's loop. The wait
    // then collects the exited child, so none is left as a zombie.
    ~TServerProcess()
    {
        ::close(FCommands); // the server ends at the end of its commands
        ::close(FReplies);
        ::waitpid(FPid, nullptr, 0);
    }
    // A copy would close the same descriptors and wait for the same child a second time.
    TServerProcess(const TServerProcess&) = delete;
    TServerProcess& operator=(const TServerProcess&) = delete;

    std::uint16_t Port() const { return FPort; }
    /// CPU time of every thread of the server's process so far.
    std::chrono::microseconds CpuTime() { return std::chrono::microseconds(Ask('c')); }
    /// Whether the server's process can still open a file of its own.
    bool CanOpenAFile() { return Ask('o') != 0; }
    /// Takes every descriptor the process has left, as another part of the program might; returns how many.
    std::int64_t TakeDescriptors() { return Ask('t'); }
    void ReturnDescriptors() { Ask('r'); }

private:
    /// Closes every descriptor but the standard ones and `kept`: the server's process must meet its limit with
    /// descriptors of its own, whatever this process had open (the other tests' leftovers, a parent's).
    static void CloseAllBut(std::vector<int> kept)
    {
        // INT_MAX is an end mark that makes the last gap reach past every open descriptor. With 5
        // and 8 kept, the sorted list is 0, 1, 2, 5, 8, INT_MAX, and the gaps closed are 3 to 4, 6
        // to 7 and 9 upwards.
        kept.insert(kept.end(), {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, INT_MAX});
        // The loop closes what lies between neighbours, so an unsorted list would close kept
        // descriptors.
        std::sort(kept.begin(), kept.end());
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        int first = 0;
        for (const int next : kept) {
            // A kernel without close_range: one at a time, up to the limit.
            if (first < next && ::close_range(static_cast<unsigned>(first), static_cast<unsigned>(next - 1), 0) != 0) {
                // The limit matters for the last gap, which would otherwise be counted one by one
                // up to INT_MAX.
                for (int fd = first; fd < next && static_cast<rlim_t>(fd) < limit.rlim_cur; ++fd) {
                    ::close(fd);
                }
            }
            first = next + 1;
        }
    }

    // The child's whole life: one number for the port, then one for each command byte until the
    // pipe closes. It ends by _exit, which skips the exit handlers and stream buffers copied from
    // the parent, so buffered output is not printed twice.
    [[noreturn]] static void Serve(int commands, int replies, rlim_t descriptors)
    {
        int status = 0;
        try {
            // Read first so that the hard limit is passed back unchanged; only the soft one is
            // lowered, before the server exists.
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = descriptors;
            ::setrlimit(RLIMIT_NOFILE, &limit);
            TRestServer server;
            server.SetBaseUrl("http://127.0.0.1:0/");
            server.Start();
            // Sends the raw bytes of the number. Both ends are the same program, so size and byte
            // order agree.
            const auto reply = [replies](std::int64_t value) {
                return ::write(replies, &value, sizeof value) == sizeof value;
            };
            reply(server.Port());
            std::vector<int> taken;
            char command = 0;
            // Each byte gets exactly one answer, 0 for an unknown one, which keeps the two sides
            // in step.
            while (::read(commands, &command, 1) == 1) {
                std::int64_t answer = 0;
                if (command == 'c') {
                    rusage usage{};
                    ::getrusage(RUSAGE_SELF, &usage);
                    // User plus system time in microseconds: 1 s 200000 µs and 0 s 300000 µs give
                    // 1500000. The 64-bit factor keeps the product from overflowing a narrower
                    // type.
                    answer = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * std::int64_t{1000000} +
                             usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
                } else if (command == 'o') {
                    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                    answer = fd >= 0 ? 1 : 0;
                    if (fd >= 0) {
                        ::close(fd);
                    }
                } else if (command == 't') {
                    // Duplicates the command pipe's read end into the lowest free number until the
                    // limit refuses. Copies of a read end do not delay the end of file, which
                    // depends on the write ends alone.
                    for (int fd; (fd = ::fcntl(commands, F_DUPFD_CLOEXEC, 0)) >= 0;) {
                        taken.push_back(fd);
                    }
                    answer = static_cast<std::int64_t>(taken.size());
                } else if (command == 'r') {
                    for (const int fd : taken) {
                        ::close(fd);
                    }
                    // Forgetting the numbers matters: the server may reuse them, and a second 'r'
                    // would then close its connections.
                    taken.clear();
                }
                reply(answer);
            }
            server.Stop();
        } catch (const std::exception&) {
            status = 1;
        }
        ::_exit(status);
    }

    // One command out, one number back. Two calls at the same time could take each other's
    // answers.
    std::int64_t Ask(char command)
    {
        if (::write(FCommands, &command, 1) != 1) {
            throw std::runtime_error("the server's process is gone");
        }
        return Read();
    }

    std::int64_t Read()
    {
        std::int64_t value = 0;
        // Waits before reading, because a bare read of the pipe would block without limit on a
        // silent child. Anything but a whole number, end of file included, counts as no answer.
        if (!Readable(FReplies, TClock::now() + Deadline) || ::read(FReplies, &value, sizeof value) != sizeof value) {
            throw std::runtime_error("the server's process does not answer");
        }
        return value;
    }

    pid_t FPid = -1;
    int FCommands = -1;
    int FReplies = -1;
    std::uint16_t FPort = 0;
};

/// One client connection to 127.0.0.1.
class TClient
{
public:
    /// `wait` false: the connection is only begun, so that a full listen queue cannot hold this thread.
    TClient(std::uint16_t port, bool wait = true) : FFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        if (FFd < 0) {
            throw std::runtime_error(std::strerror(errno));
        }
        // Has to precede connect, which is the call that could block.
        if (!wait) {
            ::fcntl(FFd, F_SETFL, O_NONBLOCK);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // EINPROGRESS is the normal result of a non-blocking connect: the handshake goes on in the
        // background.
        if (::connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
            // Saved because close may overwrite errno.
            const int error = errno;
            ::close(FFd);
            throw std::runtime_error(std::strerror(error));
        }
    }
    ~TClient()
    {
        if (FFd >= 0) {
            ::close(FFd);
        }
    }
    // The source is left with -1, so its destructor closes nothing. The flood's vector moves its
    // clients whenever it grows, and would otherwise close connections it still holds.
    TClient(TClient&& other) noexcept : FFd(other.FFd) { other.FFd = -1; }
    TClient(const TClient&) = delete;
    TClient& operator=(const TClient&) = delete;
    TClient& operator=(TClient&&) = delete;

    /// Sends a request for the service document on this connection, which stays open.
    void Send()
    {
        // HTTP/1.1 keeps a connection open unless told otherwise, so the same client can ask again
        // later.
        static const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        // MSG_NOSIGNAL turns a connection closed by the server into a test failure instead of a
        // SIGPIPE that ends the process. ASSERT_EQ leaves only this method; the caller carries on.
        ASSERT_EQ(::send(FFd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()))
            << std::strerror(errno);
    }
    /// Whether the service document comes back before the deadline.
    bool Answered(TClock::time_point deadline)
    {
        std::string received;
        char data[4096];
        // A reply may arrive in pieces, so they are gathered until the document appears, without
        // parsing headers. The one deadline covers all pieces together.
        while (received.find(ServiceDocument) == std::string::npos) {
            if (!Readable(FFd, deadline)) {
                return false;
            }
            const ssize_t n = ::recv(FFd, data, sizeof data, 0);
            // 0 means the server closed the connection before the document was complete.
            if (n <= 0) {
                return false;
            }
            received.append(data, static_cast<std::size_t>(n));
        }
        return true;
    }
    bool Asks()
    {
        Send();
        return Answered(TClock::now() + Deadline);
    }

private:
    int FFd;
};

// The server's process: 64 descriptors, of which the connections may take half.
constexpr rlim_t LowLimit = 64;
// Clients above what the server's process could hold.
constexpr int FloodSize = 3 * static_cast<int>(LowLimit);
// Long enough for a server that spins to show it, many times the server's pause after an accept error.
constexpr auto Window = 1s;

/// CPU time of the server over `Window` of wall time, as a share of it.
double CpuShare(TServerProcess& server)
{
    // Both readings cover all threads, so the share can exceed 1. 50 ms of CPU over 1 s gives
    // 0.05, while one thread spinning throughout gives about 1.
    const auto before = server.CpuTime();
    const auto start = TClock::now();
    std::this_thread::sleep_for(Window);
    const auto cpu = server.CpuTime() - before;
    return std::chrono::duration<double>(cpu) / std::chrono::duration<double>(TClock::now() - start);
}

TEST(RestServerDescriptorLimit, AFloodWaitsBelowTheLimitWhileOpenConnectionsAreServed)
{
    TServerProcess server(LowLimit);
    TClient kept(server.Port());
    // A finished exchange proves that the server has accepted this connection; connect alone
    // succeeds while it is still queued in the kernel.
    ASSERT_TRUE(kept.Asks());

    std::vector<TClient> flood;
    for (int i = 0; i < FloodSize; ++i) {
        // Begun without waiting: 192 clients face a process limited to 64 descriptors, so many
        // cannot be accepted while the others stay open.
        flood.emplace_back(server.Port(), false);
    }
    const double share = CpuShare(server);
    std::cout << "server CPU during a flood of " << FloodSize << " connections at a limit of " << LowLimit
              << " descriptors: " << 100 * share << "%\n";
    // Well below the share of about 1 that a busy accept loop would show, with room for a slow
    // machine.
    EXPECT_LT(share, 0.25);
    // The connections leave the rest of the process descriptors to work with.
    EXPECT_TRUE(server.CanOpenAFile());
    EXPECT_TRUE(kept.Asks());

    // Destroys the clients, which closes their sockets and lets the server free its descriptors.
    flood.clear();
    const auto closed = TClock::now();
    EXPECT_EQ(HttpProbe("GET", "http://127.0.0.1:" + std::to_string(server.Port()) + "/").Body, ServiceDocument);
    const auto answered = TClock::now() - closed;
    std::cout << "a new request answered " << std::chrono::duration_cast<std::chrono::milliseconds>(answered).count()
              << " ms after the flood closed\n";
    // Much tighter than Deadline: accepting must resume promptly, not merely at some time.
    EXPECT_LT(answered, 1s);
}

TEST(RestServerDescriptorLimit, AcceptsPauseWhileNoDescriptorIsLeftAndResumeAfter)
{
    TServerProcess server(LowLimit);
    TClient kept(server.Port());
    // Must be accepted before the descriptors are taken, or this connection would be stuck like
    // the waiting one.
    ASSERT_TRUE(kept.Asks());

    // With nothing taken, accepts would not fail and the checks below would prove nothing.
    ASSERT_GT(server.TakeDescriptors(), 0);
    // Connecting works although the server has no descriptor left: the kernel queues the
    // connection, and only accept needs one.
    TClient waiting(server.Port());
    waiting.Send();
    const double share = CpuShare(server);
    std::cout << "server CPU while accepts fail for want of descriptors: " << 100 * share << "%\n";
    EXPECT_LT(share, 0.25);
    EXPECT_TRUE(kept.Asks());
    // A deadline of now looks once without waiting, after the request has already had the whole
    // Window to be answered.
    EXPECT_FALSE(waiting.Answered(TClock::now()));

    server.ReturnDescriptors();
    const auto returned = TClock::now();
    // Nothing is sent again: the request queued before the descriptors came back must itself be
    // answered.
    EXPECT_TRUE(waiting.Answered(returned + Deadline));
    const auto answered = TClock::now() - returned;
    std::cout << "the waiting request answered "
              << std::chrono::duration_cast<std::chrono::milliseconds>(answered).count()
              << " ms after the descriptors came back\n";
    EXPECT_LT(answered, 1s);
}

} // namespace
