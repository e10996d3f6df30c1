// Boost 1.74 under C++20 needs <utility> before Asio's coroutine headers.
#include <utility>

#include "platform/restserver/RestServer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <limits>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using net::awaitable;
using net::use_awaitable;

namespace {

// A client that goes silent must not hold its connection for ever.
constexpr std::chrono::seconds IdleTimeout{30};
// No entity set takes a body yet.
constexpr std::uint64_t BodyLimit = std::uint64_t{64} * 1024;
// An accept that fails (mostly for want of descriptors) fails again at once: retrying without a pause spins.
constexpr std::chrono::milliseconds AcceptErrorPause{100};
// Descriptors kept from the connections for the rest of the process (log, store, event stream, printing);
// half of them when the limit is lower than twice this.
constexpr rlim_t DescriptorReserve = 64;
// The hosts that stand for every interface, as in the URL prefixes of the HTTP server API of Windows.
constexpr std::string_view AllInterfaces[] = {"+", "*"};

constexpr char ServiceDocument[] = R"({"value":[]})";
constexpr char NotFoundError[] = R"({"error":{"code":"NotFound","message":"Not found"}})";
constexpr char MethodNotAllowedError[] = R"({"error":{"code":"MethodNotAllowed","message":"Method not allowed"}})";
constexpr char JsonContentType[] = "application/json";
constexpr char BaseMethods[] = "GET, HEAD, OPTIONS";
// What a preflight may ask for: the methods of an entity set with every permission.
constexpr char PreflightMethods[] = "GET, PUT, PATCH, POST, DELETE, OPTIONS";

struct TBaseUrl
{
    std::string Host;      // without IPv6 brackets
    std::string Authority; // host and port as written, for messages
    std::uint16_t Port = 0;
    std::string Path; // without a trailing "/"; empty for the root
};

TBaseUrl ParseBaseUrl(const std::string& url)
{
    const auto invalid = [&url](const std::string& why) {
        return ERestServerError("Invalid base URL \"" + url + "\": " + why);
    };
    constexpr std::string_view scheme = "http://";
    if (url.size() < scheme.size() || !std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        })) {
        throw invalid("only http:// is served");
    }
    const std::string rest = url.substr(scheme.size());
    const auto pathStart = rest.find('/');
    TBaseUrl result;
    result.Authority = rest.substr(0, pathStart);
    if (pathStart != std::string::npos) {
        result.Path = rest.substr(pathStart);
    }
    // Answer compares request paths with this one both bare and with one "/" added, so every
    // trailing slash goes: "/api//" becomes "/api" and "/" becomes empty.
    while (!result.Path.empty() && result.Path.back() == '/') {
        result.Path.pop_back();
    }

    const std::string& authority = result.Authority;
    std::string portText;
    std::size_t colon = std::string::npos;
    // The colons inside an IPv6 address must not be taken for the port separator, so only one
    // directly after "]" counts. "[::1]" alone leaves `colon` at npos and is refused below for
    // having no port.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) {
            throw invalid("\"[\" without \"]\"");
        }
        result.Host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':') {
            colon = close + 1;
        }
    } else {
        colon = authority.rfind(':');
        result.Host = authority.substr(0, colon);
    }
    if (result.Host.empty()) {
        throw invalid("no host");
    }
    if (colon == std::string::npos) {
        throw invalid("no port");
    }
    portText = authority.substr(colon + 1);
    unsigned port = 0;
    const char* end = portText.data() + portText.size();
    const auto [stop, error] = std::from_chars(portText.data(), end, port);
    // from_chars stops at the first character that is not a digit, so "80x" is caught by `stop !=
    // end`. Parsing into a wider type lets 70000 be refused here instead of wrapping to 4464 in
    // the cast.
    if (portText.empty() || error != std::errc() || stop != end || port > 65535) {
        throw invalid("the port \"" + portText + "\" is not a number from 0 to 65535 (a path must begin with \"/\")");
    }
    result.Port = static_cast<std::uint16_t>(port);
    return result;
}

// Builds the whole reply from the request and the base path alone and touches no server state.
// Serve sends it and then reads its keep-alive flag, copied here from the request, to decide
// whether to go on.
http::response<http::string_body> Answer(const http::request<http::string_body>& req, const std::string& basePath)
{
    http::response<http::string_body> res;
    res.version(req.version());
    res.keep_alive(req.keep_alive());
    res.set(http::field::access_control_allow_origin, "*");

    // The Access-Control-Request-Method header is what tells a preflight from a plain OPTIONS
    // request. It is handled before the path is looked at, so unknown paths get 204 as well.
    if (req.method() == http::verb::options && req.find(http::field::access_control_request_method) != req.end()) {
        res.result(http::status::no_content);
        res.set(http::field::access_control_allow_methods, PreflightMethods);
        if (const auto headers = req.find(http::field::access_control_request_headers); headers != req.end()) {
            res.set(http::field::access_control_allow_headers, headers->value());
        }
        res.prepare_payload();
        return res;
    }

    const std::string_view target(req.target().data(), req.target().size());
    // The query plays no part in the match: "/api?x=1" is compared as "/api". With a base at the
    // root `basePath` is empty, and the usual "/" matches through the second comparison.
    const std::string_view path = target.substr(0, target.find('?'));
    const bool atBase = path == basePath || path == basePath + "/";
    const bool read = req.method() == http::verb::get || req.method() == http::verb::head;
    if (!atBase) {
        res.result(http::status::not_found);
        res.body() = NotFoundError;
    } else if (!read) {
        res.result(http::status::method_not_allowed);
        res.set(http::field::allow, BaseMethods);
        res.body() = MethodNotAllowedError;
    } else {
        res.result(http::status::ok);
        res.body() = ServiceDocument;
    }
    res.set(http::field::content_type, JsonContentType);
    // Content-Length is taken from the body as it is now, so this must come after the body is set
    // and before HEAD clears it. A HEAD at the base URL thus still announces 12 bytes.
    res.prepare_payload();
    if (req.method() == http::verb::head) {
        // The length of what a GET would answer, without the body.
        res.body().clear();
    }
    return res;
}

/// How many connections may be open at once: below the process's descriptor limit, so that a flood of
/// clients neither exhausts it for the rest of the process nor makes every accept fail.
std::size_t MaxConnections()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > std::numeric_limits<std::size_t>::max()) {
        return std::numeric_limits<std::size_t>::max();
    }
    const rlim_t open = limit.rlim_cur - std::min(limit.rlim_cur / 2, DescriptorReserve);
    return std::max<std::size_t>(1, static_cast<std::size_t>(open));
}

bool EveryInterface(const TBaseUrl& base)
{
    return std::find(std::begin(AllInterfaces), std::end(AllInterfaces), base.Host) != std::end(AllInterfaces);
}

/// The addresses to try for a host, in order.
std::vector<tcp::endpoint> Endpoints(net::io_context& io, const TBaseUrl& base)
{
    if (EveryInterface(base)) {
        // Both families on one socket where the system has IPv6, else IPv4 alone.
        return {tcp::endpoint(tcp::v6(), base.Port), tcp::endpoint(tcp::v4(), base.Port)};
    }
    beast::error_code ec;
    const net::ip::address address = net::ip::make_address(base.Host, ec);
    if (!ec) {
        return {tcp::endpoint(address, base.Port)};
    }
    tcp::resolver resolver(io);
    const auto results = resolver.resolve(base.Host, std::to_string(base.Port),
                                          tcp::resolver::numeric_service | tcp::resolver::address_configured, ec);
    if (ec || results.empty()) {
        throw ERestServerError("Cannot resolve the host \"" + base.Host + "\": " + ec.message());
    }
    const auto v4 = std::find_if(results.begin(), results.end(),
                                 [](const auto& entry) { return entry.endpoint().address().is_v4(); });
    return {(v4 != results.end() ? *v4 : *results.begin()).endpoint()};
}

awaitable<void> Pause(std::chrono::milliseconds pause)
{
    net::steady_timer timer(co_await net::this_coro::executor, pause);
    beast::error_code ec;
    co_await timer.async_wait(net::redirect_error(use_awaitable, ec));
}

// Serves one connection, request after request, until an error or a reply that ends keep-alive.
// The parameters are taken by value because the coroutine runs on after the caller's own objects
// are gone.
awaitable<void> Serve(beast::tcp_stream stream, std::string basePath)
{
    // Declared outside the loop because a read may take in the start of the next request, which
    // must still be there for the next pass.
    beast::flat_buffer buffer;
    beast::error_code ec;
    for (;;) {
        // A parser handles a single message, so each request needs a new one.
        http::request_parser<http::string_body> parser;
        parser.body_limit(BodyLimit);
        // The deadline covers one operation and is set anew before each read and write. When it
        // passes, the pending operation ends with an error in `ec`, as it does when the client
        // hangs up or exceeds BodyLimit, and the loop is left.
        stream.expires_after(IdleTimeout);
        co_await http::async_read(stream, buffer, parser, net::redirect_error(use_awaitable, ec));
        if (ec) {
            break;
        }
        http::response<http::string_body> res = Answer(parser.get(), basePath);
        stream.expires_after(IdleTimeout);
        co_await http::async_write(stream, res, net::redirect_error(use_awaitable, ec));
        if (ec || !res.keep_alive()) {
            break;
        }
    }
    // The client may already be gone, so the error of the shutdown is ignored.
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream.close();
}

/// One start of the server: its listener, connections and thread. Released as a whole at the stop, which
/// also releases the connections still open.
struct TRun
{
    net::io_context Io{1};
    tcp::acceptor Acceptor{Io};
    // Wakes the accept loop that waits for a connection to end.
    net::steady_timer ConnectionEnded{Io};
    std::size_t Connections = 0;
    std::size_t ConnectionLimit = 1;
    // Written by Listen before the thread starts and only read afterwards, so other threads can
    // read it without a lock.
    std::uint16_t Port = 0;
    std::string BasePath;
    std::thread Thread;

    awaitable<void> Accept()
    {
        for (;;) {
            beast::error_code ec;
            while (Connections >= ConnectionLimit && Acceptor.is_open()) {
                // Clients beyond the limit wait in the listen queue until a connection ends.
                ConnectionEnded.expires_at(net::steady_timer::time_point::max());
                co_await ConnectionEnded.async_wait(net::redirect_error(use_awaitable, ec));
            }
            tcp::socket socket = co_await Acceptor.async_accept(net::redirect_error(use_awaitable, ec));
            if (!Acceptor.is_open()) {
                co_return;
            }
            if (ec) {
                // The open connections go on meanwhile.
                co_await Pause(AcceptErrorPause);
                continue;
            }
            net::co_spawn(Io, Connection(std::move(socket)), net::detached);
        }
    }

    /// Serves one connection and counts it while it is open. Not counted down when the stop releases it.
    awaitable<void> Connection(tcp::socket socket)
    {
        ++Connections;
        try {
            co_await Serve(beast::tcp_stream(std::move(socket)), BasePath);
        } catch (...) {
            // A connection that fails ends as any other; a detached coroutine's failure goes nowhere anyway.
        }
        --Connections;
        ConnectionEnded.cancel();
    }

    void Listen(const TBaseUrl& base)
    {
        beast::error_code ec;
        for (const tcp::endpoint& endpoint : Endpoints(Io, base)) {
            Acceptor.close(ec);
            if (Acceptor.open(endpoint.protocol(), ec); ec) {
                continue;
            }
            if (EveryInterface(base) && endpoint.address().is_v6()) {
                if (Acceptor.set_option(net::ip::v6_only(false), ec); ec) {
                    continue;
                }
            }
            // A restart at the same port must not wait for the connections of the last run to time out.
            Acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
            if (Acceptor.bind(endpoint, ec); ec) {
                continue;
            }
            if (Acceptor.listen(net::socket_base::max_listen_connections, ec); ec) {
                continue;
            }
            Port = Acceptor.local_endpoint().port();
            BasePath = base.Path;
            ConnectionLimit = MaxConnections();
            return;
        }
        beast::error_code ignored;
        Acceptor.close(ignored);
        throw ERestServerError("Cannot listen on " + base.Authority + ": " + ec.message());
    }

    // The pending accept keeps run() busy, so it normally returns only after Stop has stopped the
    // context. After an exception it can be called again without a restart().
    void Loop()
    {
        for (;;) {
            try {
                Io.run();
                return;
            } catch (const std::exception&) {
                // One connection's failure must not end the server; run goes on with the others.
            }
        }
    }
};

} // namespace

// A non-null Run is the only mark of an active server. It holds its own copies of what it needs
// from the URL, so a new BaseUrl leaves a running server as it is.
struct TRestServer::TImpl
{
    std::string BaseUrl;
    TEntitySetPermissions Permissions;
    std::unique_ptr<TRun> Run;
};

TRestServer::TRestServer() : FImpl(std::make_unique<TImpl>()) {}

// Without the stop, destroying a thread that is still joinable would end the process through
// std::terminate.
TRestServer::~TRestServer()
{
    Stop();
}

void TRestServer::SetBaseUrl(const std::string& url)
{
    // Kept unparsed, so a malformed URL is not reported until Start.
    FImpl->BaseUrl = url;
}

const std::string& TRestServer::BaseUrl() const
{
    return FImpl->BaseUrl;
}

void TRestServer::SetEntitySetPermissions(const TEntitySetPermissions& permissions)
{
    FImpl->Permissions = permissions;
}

const TEntitySetPermissions& TRestServer::EntitySetPermissions() const
{
    return FImpl->Permissions;
}

void TRestServer::Start()
{
    if (FImpl->Run) {
        return;
    }
    const TBaseUrl base = ParseBaseUrl(FImpl->BaseUrl);
    auto run = std::make_unique<TRun>();
    run->Listen(base);
    // Spawned before the thread starts, because run() returns at once when the context has no
    // work.
    net::co_spawn(run->Io, run->Accept(), net::detached);
    run->Thread = std::thread([r = run.get()] { r->Loop(); });
    // Stored last, so an exception from any step above leaves the server stopped. The thread's raw
    // pointer stays valid, as the move hands over ownership without moving the TRun.
    FImpl->Run = std::move(run);
}

void TRestServer::Stop()
{
    if (!FImpl->Run) {
        return;
    }
    TRun& run = *FImpl->Run;
    // The acceptor is in use on the server's thread, so it is closed there by a posted handler
    // instead of from this thread.
    net::post(run.Io, [&run] {
        beast::error_code ec;
        run.Acceptor.close(ec);
        run.Io.stop();
    });
    // The thread works on the TRun, so it must have ended before the reset. Destroying the context
    // then destroys the suspended coroutines, and their sockets close with them.
    run.Thread.join();
    FImpl->Run.reset();
}

bool TRestServer::Active() const
{
    return FImpl->Run != nullptr;
}

std::uint16_t TRestServer::Port() const
{
    return FImpl->Run ? FImpl->Run->Port : 0;
}
