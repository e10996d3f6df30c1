#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class TSimulatorServer;

/// How one read on the probe ended.
enum class TProbeEnd
{
    Message,  ///< a text arrived
    Closed,   ///< the server sent a close frame (CloseCode says which)
    TimedOut, ///< nothing came in time
    Dropped,  ///< the connection ended without a close frame
};

struct TProbeRead
{
    std::optional<std::string> Text;
    TProbeEnd End = TProbeEnd::Message;
    /// The library's text of what ended the read; empty after a message.
    std::string Error;
};

/// A bare WebSocket client for looking at what the simulator's /wsapi stream sends, independent of the
/// platform's client; trusts the server's test CA over https and checks its name.
class TWsProbe
{
public:
    explicit TWsProbe(TSimulatorServer& server);
    ~TWsProbe();
    TWsProbe(const TWsProbe&) = delete;
    TWsProbe& operator=(const TWsProbe&) = delete;

    /// Opens /wsapi; raises std::runtime_error when the server refuses or drops the handshake.
    void Connect();
    void Send(const std::string& text);
    /// Waits up to `timeout` for one message; a read that is still waiting then is cancelled.
    TProbeRead Read(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    /// The code of the server's close frame, once Read has ended with Closed.
    std::uint16_t CloseCode() const;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};
