// Boost 1.74 under C++20 needs <utility> before Asio's coroutine headers.
#include <utility>

#include "tools/bs2sim/SimState.h"

#include <cstdint>
#include <deque>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using net::awaitable;
using net::use_awaitable;

namespace {

using TPlain = beast::tcp_stream;
using TSecure = beast::ssl_stream<beast::tcp_stream>;

// The target keeps its query while the path is cut at the first '?': "/api/cards?offset=0" gives
// the path "/api/cards". Without a '?', find returns npos and substr takes the whole target.
TSimRequest ToSimRequest(const http::request<http::string_body>& req)
{
    TSimRequest r;
    r.Method = std::string(req.method_string());
    r.Target = std::string(req.target());
    r.Path = r.Target.substr(0, r.Target.find('?'));
    for (const auto& field : req)
        r.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    r.Body = req.body();
    return r;
}

awaitable<void> Wait(std::chrono::milliseconds delay)
{
    // A zero or negative delay returns at once without creating a timer, so an answer with no
    // delay goes straight on.
    if (delay.count() <= 0)
        co_return;
    net::steady_timer timer(co_await net::this_coro::executor, delay);
    beast::error_code ec;
    // The error goes into ec and is ignored, so a cancelled timer just ends the wait instead of
    // throwing into Serve.
    co_await timer.async_wait(net::redirect_error(use_awaitable, ec));
}

/// One accepted event stream. Lives on the network thread; Send, Close and Drop hop onto it.
template <class Stream> class TWsStream : public TSimStream, public std::enable_shared_from_this<TWsStream<Stream>>
{
public:
    explicit TWsStream(Stream&& stream) : FWs(std::move(stream)) {}

    websocket::stream<Stream>& Ws() { return FWs; }

    void Send(const std::string& text) override
    {
        // The lambda holds its own copy of the text, because the caller's string may be gone when
        // it runs, and a shared pointer that keeps the stream alive until then. FQueue is touched
        // only on the network thread and so needs no lock.
        net::post(FWs.get_executor(), [self = this->shared_from_this(), text] { self->Queue({text, false}); });
    }

    void Close() override
    {
        // The close goes through the same queue as the text, so frames sent earlier still go out
        // before it.
        net::post(FWs.get_executor(), [self = this->shared_from_this()] { self->Queue({{}, true}); });
    }

    void Drop() override
    {
        // Unlike Close, this skips the queue and sends no WebSocket close frame. The pending read
        // then fails, which ends the loop in RunStream.
        net::post(FWs.get_executor(), [self = this->shared_from_this()] {
            beast::error_code ec;
            beast::get_lowest_layer(self->FWs).socket().shutdown(tcp::socket::shutdown_both, ec);
            beast::get_lowest_layer(self->FWs).socket().close(ec);
        });
    }

private:
    struct TOut
    {
        std::string Text;
        bool Close;
    };

    // Beast allows one write at a time next to the read loop, so frames queue up here.
    void Queue(TOut out)
    {
        FQueue.push_back(std::move(out));
        // A size of one means no write is under way. With A in flight, pushing B makes the size
        // two and starts nothing; A's completion handler pops A and then writes B.
        if (FQueue.size() == 1)
            WriteNext();
    }

    void WriteNext()
    {
        auto self = this->shared_from_this();
        if (FQueue.front().Close) {
            // Whatever was queued behind the close is discarded, since no data frame may follow a
            // close frame.
            FWs.async_close(websocket::close_code::going_away, [self](beast::error_code) { self->FQueue.clear(); });
            return;
        }
        // The entry stays at the front until the write completes, because the buffer only points
        // at its Text. Adding to the back of a deque leaves references to existing elements valid.
        FWs.async_write(net::buffer(FQueue.front().Text), [self](beast::error_code ec, std::size_t) {
            self->FQueue.pop_front();
            // After a failed write the stream is unusable, so the remaining frames are thrown
            // away.
            if (ec)
                self->FQueue.clear();
            else if (!self->FQueue.empty())
                self->WriteNext();
        });
    }

    websocket::stream<Stream> FWs;
    std::deque<TOut> FQueue;
};

void CloseLowest(TPlain& s)
{
    beast::error_code ec;
    s.socket().shutdown(tcp::socket::shutdown_both, ec);
    s.close();
}

// Closes the TCP socket under the TLS layer without a TLS shutdown exchange, so it never waits for
// the peer.
void CloseLowest(TSecure& s)
{
    CloseLowest(beast::get_lowest_layer(s));
}

} // namespace

// Everything asynchronous runs on the single Thread, so the coroutines and streams need no locking
// among themselves. State is reached from other threads too and has its own lock.
struct TSimServer::TImpl
{
    TSimState& State;
    // Declared before the io_context so it outlives the TLS streams that the io_context releases last.
    net::ssl::context Tls{net::ssl::context::tls_server};
    net::io_context Io;
    tcp::acceptor Acceptor{Io};
    bool Https = false;
    // Written before Thread starts and not changed afterwards, so Port can read it from another
    // thread without a lock.
    std::uint16_t BoundPort = 0;
    std::thread Thread;

    explicit TImpl(TSimState& state) : State(state) {}

    awaitable<void> Accept()
    {
        for (;;) {
            beast::error_code ec;
            tcp::socket socket = co_await Acceptor.async_accept(net::redirect_error(use_awaitable, ec));
            if (ec) {
                // A closed acceptor ends the loop; any other failure concerns one incoming
                // connection, and accepting goes on.
                if (!Acceptor.is_open())
                    co_return;
                continue;
            }
            if (Https)
                net::co_spawn(Io, ServeSecure(TSecure(std::move(socket), Tls)), net::detached);
            else
                net::co_spawn(Io, Serve(TPlain(std::move(socket))), net::detached);
        }
    }

    // The stream is taken by value so that the coroutine frame owns it across every suspension.
    awaitable<void> ServeSecure(TSecure stream)
    {
        beast::error_code ec;
        co_await stream.async_handshake(net::ssl::stream_base::server, net::redirect_error(use_awaitable, ec));
        if (ec)
            co_return; // a client that does not trust our certificate gives up here
        co_await Serve(std::move(stream));
    }

    template <class Stream> awaitable<void> Serve(Stream stream)
    {
        // Declared outside the loop because a read may already have taken in the first bytes of
        // the next request on this connection.
        beast::flat_buffer buffer;
        for (;;) {
            // A parser handles a single message, so each request gets a new one. A body above 16
            // MiB (16777216 bytes) fails the read and ends the connection.
            http::request_parser<http::string_body> parser;
            parser.body_limit(std::uint64_t{16} * 1024 * 1024);
            beast::error_code ec;
            co_await http::async_read(stream, buffer, parser, net::redirect_error(use_awaitable, ec));
            if (ec)
                break;
            http::request<http::string_body> req = parser.release();
            const bool upgrade = websocket::is_upgrade(req);
            TSimAnswer answer;
            try {
                // An exception from the state becomes a 500 answer carrying its text, so it does
                // not end the connection's coroutine.
                answer = State.HandleHttp(ToSimRequest(req), upgrade);
            } catch (const std::exception& e) {
                answer.Status = 500;
                answer.Body = e.what();
            }
            // The fixed delay runs first and the hold after it, so a held answer takes at least
            // the delay.
            co_await Wait(answer.Delay);
            // Other connections, the event stream included, go on meanwhile: the wait never blocks the thread.
            while (answer.Hold.valid() && answer.Hold.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                co_await Wait(std::chrono::milliseconds(2));
            if (answer.Drop)
                break;
            // Marked after the waiting and just before the response is written, so the step
            // reflects when the answer really left. A dropped answer never gets here and stays
            // unmarked.
            State.Answering(answer.Request);
            if (upgrade && answer.Status == 101) {
                // The stream is moved away, so the coroutine returns here rather than reaching
                // CloseLowest. An upgrade answered with another status falls through to a normal
                // response.
                co_await RunStream(std::move(stream), std::move(req));
                co_return;
            }

            http::response<http::string_body> res;
            res.version(req.version());
            res.result(static_cast<unsigned>(answer.Status));
            for (const auto& [name, value] : answer.Headers)
                res.insert(name, value);
            res.body() = answer.Body;
            // A refused upgrade ends the connection: the client expects nothing else on it.
            res.keep_alive(req.keep_alive() && !upgrade);
            // Sets the Content-Length from the body, so it has to come after the body is assigned.
            res.prepare_payload();
            co_await http::async_write(stream, res, net::redirect_error(use_awaitable, ec));
            if (ec || !res.keep_alive())
                break;
        }
        CloseLowest(stream);
    }

    template <class Stream> awaitable<void> RunStream(Stream stream, http::request<http::string_body> req)
    {
        auto ws = std::make_shared<TWsStream<Stream>>(std::move(stream));
        beast::error_code ec;
        // Serve has already read the upgrade request, so it is passed in; accepting without it
        // would wait for a second one.
        co_await ws->Ws().async_accept(req, net::redirect_error(use_awaitable, ec));
        if (ec)
            co_return;
        ws->Ws().text(true);

        beast::flat_buffer buffer;
        bool identified = false;
        for (;;) {
            co_await ws->Ws().async_read(buffer, net::redirect_error(use_awaitable, ec));
            if (ec)
                break;
            const std::string frame = beast::buffers_to_string(buffer.data());
            // Without this the next frame would be appended to the one just handled.
            buffer.consume(buffer.size());
            if (identified) {
                State.Frame(frame);
                continue;
            }
            // The first frame must name a session. A refused stream was never bound in State, so
            // it returns without calling StreamClosed.
            if (!State.Identify(ws, frame)) {
                co_await ws->Ws().async_close(websocket::close_code::policy_error,
                                              net::redirect_error(use_awaitable, ec));
                co_return;
            }
            identified = true;
        }
        State.StreamClosed(ws.get());
    }
};

TSimServer::TSimServer(TSimState& state, const TSimOptions& options) : FImpl(std::make_unique<TImpl>(state))
{
    auto& d = *FImpl;
    d.Https = options.Https;
    // Everything that can fail runs on the caller's thread before the network thread exists, so a
    // bad certificate or a busy port reaches the caller as ESimulatorError.
    try {
        if (d.Https) {
            d.Tls.use_certificate_chain_file(options.CertFile);
            d.Tls.use_private_key_file(options.KeyFile, net::ssl::context::pem);
        }
        const tcp::endpoint endpoint(net::ip::make_address(options.Address), options.Port);
        d.Acceptor.open(endpoint.protocol());
        d.Acceptor.set_option(tcp::acceptor::reuse_address(true));
        d.Acceptor.bind(endpoint);
        d.Acceptor.listen();
        // With port 0 the system picks a free port, so the real number is read back from the
        // socket.
        d.BoundPort = d.Acceptor.local_endpoint().port();
    } catch (const std::exception& e) {
        throw ESimulatorError(std::string("simulator cannot start: ") + e.what());
    }
    // Spawned before run, because an io_context without work returns from run immediately; the
    // pending accept keeps it going.
    net::co_spawn(d.Io, d.Accept(), net::detached);
    d.Thread = std::thread([&d] { d.Io.run(); });
}

TSimServer::~TSimServer()
{
    auto& d = *FImpl;
    // Posted because the acceptor belongs to the network thread. The join then makes sure that
    // thread is done with the members before they are destroyed.
    net::post(d.Io, [&d] {
        beast::error_code ec;
        d.Acceptor.close(ec);
        d.Io.stop();
    });
    d.Thread.join();
    // Destroying the io_context releases the connections still waiting in it, and with them their sockets.
}

std::uint16_t TSimServer::Port() const
{
    return FImpl->BoundPort;
}
