#include "bs2api/BS2_API.h"

#include <atomic>
#include <stdexcept>
#include <utility>

#include "platform/error/PlainError.h"

namespace {

/// Marks the closes the module makes itself for as long as it lives.
class TOwnClose
{
public:
    explicit TOwnClose(std::atomic<bool>& closing) : FClosing(closing) { FClosing = true; }
    ~TOwnClose() { FClosing = false; }
    TOwnClose(const TOwnClose&) = delete;
    TOwnClose& operator=(const TOwnClose&) = delete;

private:
    std::atomic<bool>& FClosing;
};

} // namespace

void TDM_BS2API::EventsActivate(bool isHTTPS, const std::string& t_ip, const std::string& t_port,
                                TBS2SocketEvent procedure_event)
{
    // No REST lock here: connecting and disconnecting wait for the reader thread, whose callback may be
    // waiting for that lock.
    WithPlainErrors([&] {
        // A stream closed this way sends nothing to the server: the session's events stay started.
        if (ipeWebSocketClient.Connected()) {
            const TOwnClose own(FClosingStream);
            ipeWebSocketClient.Disconnect();
        }
        const std::string address = std::string(isHTTPS ? "wss" : "ws") + "://" + t_ip + ":" + t_port + "/wsapi";
        try {
            ipeWebSocketClient.Connect(address);
        } catch (...) {
            // The connected handler may have marked the close that its failure brought.
            FClosingStream = false;
            throw;
        }
        std::lock_guard lock(FSocketEventLock);
        OnSocketEvent = std::move(procedure_event);
    });
}

void TDM_BS2API::EventsDeactivate()
{
    WithPlainErrors([&] {
        if (!ipeWebSocketClient.Connected())
            return;
        PostEventsRequest("events/stop");
        const TOwnClose own(FClosingStream);
        ipeWebSocketClient.Disconnect();
    });
}

void TDM_BS2API::SetOnSocketClosed(TBS2SocketClosed procedure_closed)
{
    std::lock_guard lock(FSocketEventLock);
    OnSocketClosed = std::move(procedure_closed);
}

void TDM_BS2API::PostEventsRequest(const std::string& path)
{
    LockedOperation([&] { Send({.Method = THttpMethod::Post, .Path = path, .Body = "{}"}); });
}

void TDM_BS2API::ipeWebSocketClientConnected(int StatusCode, const std::string& Description)
{
    WithPlainErrors([&] {
        if (StatusCode != 0)
            throw std::runtime_error("WebSocketClient Connection Error [StatusCode=" + std::to_string(StatusCode) +
                                     "] " + Description);
        try {
            std::string session;
            {
                std::lock_guard lock(FLock);
                session = bs_session_id;
            }
            // Sent without the REST lock: the frame is written by the reader thread, whose callback may be
            // waiting for that lock.
            ipeWebSocketClient.SendText("bs-session-id=" + session);
            PostEventsRequest("events/start");
        } catch (...) {
            // The component closes the stream for this failure, which EventsActivate reports itself.
            FClosingStream = true;
            throw;
        }
    });
}

void TDM_BS2API::ipeWebSocketClientDataIn(int, const std::string& Text, const std::vector<std::uint8_t>&, bool)
{
    TBS2SocketEvent callback;
    {
        std::lock_guard lock(FSocketEventLock);
        callback = OnSocketEvent;
    }
    if (!callback)
        return;
    // Owned here and released when the callback returns or raises.
    const std::unique_ptr<TJsonValue> jv = TJsonValue::Parse(Text);
    callback(jv.get());
}

void TDM_BS2API::ipeWebSocketClientDisconnected(int StatusCode, const std::string& Description)
{
    // Nothing reconnects: the stream stays closed until the caller's next EventsActivate.
    ipeWebSocketClient.SetConnected(false);
    if (FClosingStream)
        return;
    TBS2SocketClosed closed;
    {
        std::lock_guard lock(FSocketEventLock);
        closed = OnSocketClosed;
    }
    if (closed)
        closed(StatusCode, Description);
}

void TDM_BS2API::ipeWebSocketClientError(int ErrorCode, const std::string& Description)
{
    throw std::runtime_error("WebSocketClient Error [" + std::to_string(ErrorCode) + "] " + Description);
}

void TDM_BS2API::ipeWebSocketClientSSLServerAuthentication(const std::string&, const std::vector<std::uint8_t>&,
                                                           const std::string&, const std::string&, const std::string&,
                                                           bool&)
{
    // The verifier's verdict stands: a secure stream opens only to a server whose certificate is trusted.
}
