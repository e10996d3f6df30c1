#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

/// Raised by the WebSocket client: a URL it cannot use, a connection that cannot be opened, a send on a closed
/// connection. The message is meant for the log.
class EWebSocketException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// A WebSocket client for ws:// and wss:// addresses. Secure connections verify the server's certificate chain
/// and host name against the system's trusted CAs plus, when $TOVRIN_CA_FILE is set, the CAs in that PEM file.
/// Each open connection has one reader thread, which delivers the data and disconnection events one at a time.
class TWebSocketClient
{
public:
    /// Frame kinds passed as DataFormat, numbered as the WebSocket opcodes.
    static constexpr int DataText = 1;
    static constexpr int DataBinary = 2;

    /// StatusCode 0 when the connection is open (fired inside Connect, on its thread, after Connected turned
    /// true); otherwise the failure's code and text, and Connect then raises.
    using TConnectedEvent = std::function<void(int statusCode, const std::string& description)>;
    /// One whole message (its frames assembled), so EOM is always true. Reader thread.
    using TDataInEvent =
        std::function<void(int dataFormat, const std::string& text, const std::vector<std::uint8_t>& textB, bool eom)>;
    /// The connection has ended, by either side or by a network failure; StatusCode is the close code received
    /// (0 when none was). Reader thread.
    using TDisconnectedEvent = std::function<void(int statusCode, const std::string& description)>;
    /// An error no caller can receive, with ErrorCode -1: an exception that escaped another handler (the text
    /// names the event and carries the message), or a frame queued by the reader thread that could not be sent.
    /// An exception escaping this handler is dropped.
    using TErrorEvent = std::function<void(int errorCode, const std::string& description)>;
    /// The server's certificate (PEM and DER) during the TLS handshake. Accept comes in as the verifier's
    /// verdict (chain trusted and valid for the host); the connection goes on only if it leaves as true.
    using TSSLServerAuthenticationEvent = std::function<void(
        const std::string& certEncoded, const std::vector<std::uint8_t>& certEncodedB, const std::string& certSubject,
        const std::string& certIssuer, const std::string& status, bool& accept)>;

    // Set the handlers before Connect; they are read by the reader thread.
    TConnectedEvent OnConnected;
    TDataInEvent OnDataIn;
    TDisconnectedEvent OnDisconnected;
    TErrorEvent OnError;
    TSSLServerAuthenticationEvent OnSSLServerAuthentication;

    TWebSocketClient();
    /// Disconnects; must not run on the reader thread (that is, inside one of its own handlers).
    ~TWebSocketClient();
    TWebSocketClient(const TWebSocketClient&) = delete;
    TWebSocketClient& operator=(const TWebSocketClient&) = delete;

    /// Opens `url` ("ws://host[:port][/path]" or "wss://..."), closing an open connection first, and returns
    /// once the connection is open and OnConnected has returned. Sends an Origin header made of the address
    /// ("http" or "https", host and port). Raises EWebSocketException when the connection cannot be opened or
    /// when OnConnected raises (after reporting it through OnError); the connection is then closed. Not from
    /// the reader thread's own handlers.
    void Connect(const std::string& url);
    /// Closes the connection; does nothing when none is open. From any thread: elsewhere than the reader thread
    /// it waits until the reader thread has ended, so it must not be called while holding a lock that the
    /// handlers take; inside a handler it starts the close and returns.
    void Disconnect();
    /// Sends one text frame. From the reader thread the frame is queued and a failure reaches OnError;
    /// elsewhere it waits until the frame is written and raises EWebSocketException when it cannot be.
    void SendText(const std::string& text);

    /// True from the opening handshake until Disconnect or the end of the connection.
    bool Connected() const;
    /// False closes the connection, as Disconnect does; true is accepted only while connected (Connect needs a
    /// URL) and raises EWebSocketException otherwise.
    void SetConnected(bool value);

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};
