// Boost 1.74 under C++20 needs <utility> before Asio.
#include <utility>

#include "tests/support/WsProbe.h"

#include <type_traits>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "platform/error/PlainError.h"
#include "tests/support/SimulatorFixture.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

using TPlainWs = websocket::stream<tcp::socket>;
using TSecureWs = websocket::stream<beast::ssl_stream<tcp::socket>>;

} // namespace

// Exactly one of Plain and Secure is set, by the probe's constructor, and OnStream picks it; a
// callable passed there must compile for both types. The streams are declared after Io and Tls, so
// they are destroyed before them.
struct TWsProbe::Impl
{
    std::string Port;
    net::io_context Io;
    net::ssl::context Tls{net::ssl::context::tls_client};
    std::optional<TPlainWs> Plain;
    std::optional<TSecureWs> Secure;

    /// Runs `f` on whichever of the two streams is in use.
    template <class F> decltype(auto) OnStream(F&& f) { return Plain ? f(*Plain) : f(*Secure); }
};

TWsProbe::TWsProbe(TSimulatorServer& server) : FImpl(std::make_unique<Impl>())
{
    FImpl->Port = server.Port();
    if (server.Https()) {
        // The stream takes its verify mode from the context when it is made, so the context is set
        // up first.
        FImpl->Tls.set_verify_mode(net::ssl::verify_peer);
        FImpl->Tls.load_verify_file(server.CA()->CaFile());
        FImpl->Secure.emplace(FImpl->Io, FImpl->Tls);
    } else {
        FImpl->Plain.emplace(FImpl->Io);
    }
}

TWsProbe::~TWsProbe() = default;

void TWsProbe::Connect()
{
    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"),
                                 static_cast<unsigned short>(std::stoi(FImpl->Port)));
    WithPlainErrors([&] {
        FImpl->OnStream([&](auto& ws) {
            beast::get_lowest_layer(ws).connect(endpoint);
            // OnStream builds this lambda for the plain stream too, which has no TLS layer, so the
            // branch must drop out at compile time.
            if constexpr (std::is_same_v<std::decay_t<decltype(ws)>, TSecureWs>) {
                // Has to be in place before the TLS handshake, which is when the certificate is
                // checked against the address.
                ws.next_layer().set_verify_callback(net::ssl::host_name_verification("127.0.0.1"));
                ws.next_layer().handshake(net::ssl::stream_base::client);
            }
            ws.handshake("127.0.0.1:" + FImpl->Port, "/wsapi");
        });
    });
}

void TWsProbe::Send(const std::string& text)
{
    FImpl->OnStream([&](auto& ws) { ws.write(net::buffer(text)); });
}

TProbeRead TWsProbe::Read(std::chrono::milliseconds timeout)
{
    beast::flat_buffer buffer;
    std::optional<beast::error_code> done;
    FImpl->OnStream([&](auto& ws) { ws.async_read(buffer, [&](beast::error_code ec, std::size_t) { done = ec; }); });
    // An io_context that ran out of work in an earlier Read stays stopped; without restart,
    // run_for would return at once and look like a timeout.
    FImpl->Io.restart();
    FImpl->Io.run_for(timeout);
    if (!done) {
        // The pending handler refers to buffer and done on this stack frame, so it is cancelled
        // and run to its end before the function returns.
        FImpl->OnStream([](auto& ws) { beast::get_lowest_layer(ws).cancel(); });
        FImpl->Io.restart();
        FImpl->Io.run();
        return {std::nullopt, TProbeEnd::TimedOut, "timed out"};
    }
    // A close frame has an error code of its own; other errors count as Dropped.
    if (*done == websocket::error::closed) {
        return {std::nullopt, TProbeEnd::Closed, done->message()};
    }
    if (*done) {
        return {std::nullopt, TProbeEnd::Dropped, done->message()};
    }
    return {beast::buffers_to_string(buffer.data()), TProbeEnd::Message, ""};
}

std::uint16_t TWsProbe::CloseCode() const
{
    return FImpl->OnStream([](auto& ws) { return static_cast<std::uint16_t>(ws.reason().code); });
}
