#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

/// A throwaway CA and a server certificate it signed, made at test time as PEM files in a fresh temporary
/// folder that goes with the object.
class TWsTestCertificates
{
public:
    /// `names`: the server certificate's subjectAltName entries, each a DNS name or an IP address.
    explicit TWsTestCertificates(const std::vector<std::string>& names);
    TWsTestCertificates(const TWsTestCertificates&) = delete;
    TWsTestCertificates& operator=(const TWsTestCertificates&) = delete;

    std::string CaFile() const;
    std::string CertificateFile() const;
    std::string KeyFile() const;

private:
    TTempFolder FTemp{"tovrin-ws"};
    std::string FFolder = FTemp.Path().string();
};

/// A WebSocket server on 127.0.0.1 and a port of the system's choice, plain or over TLS, for one client at a
/// time. It records the client's Origin header and messages, and sends and closes when the test says so.
class TWsTestServer
{
public:
    /// Plain ws.
    TWsTestServer();
    /// wss with the given certificate (chain) and key files.
    TWsTestServer(const std::string& certificateFile, const std::string& keyFile);
    ~TWsTestServer();
    TWsTestServer(const TWsTestServer&) = delete;
    TWsTestServer& operator=(const TWsTestServer&) = delete;

    std::uint16_t Port() const;
    /// "ws://" or "wss://", `host`, the port and "/wsapi".
    std::string Url(const std::string& host = "127.0.0.1") const;

    /// Sends one text message to the client, cut into frames of `frameSize` bytes (0: a single frame).
    void Send(const std::string& text, std::size_t frameSize = 0);
    /// Closes the client's connection from the server side.
    void Close(std::uint16_t code, const std::string& reason);
    /// Writes `bytes` to the connection as they are, after what was queued before: frames no server should send.
    void SendRaw(const std::string& bytes);
    /// Ends the connection without a closing handshake, as a network failure does.
    void Cut();
    /// Answers the following opening handshakes with HTTP `status` and an empty body instead of accepting them;
    /// the connection stays open, as a keep-alive HTTP server leaves it.
    void DeclineUpgrades(unsigned status);

    /// Waits until the client has sent `count` messages or `limit` has passed; returns all received so far.
    std::vector<std::string> WaitForMessages(std::size_t count,
                                             std::chrono::milliseconds limit = std::chrono::seconds(5));
    /// Waits until a client's connection has ended; false when `limit` passed first.
    bool WaitForClientGone(std::chrono::milliseconds limit = std::chrono::seconds(5));
    /// The Origin header of the last accepted opening handshake.
    std::string Origin() const;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};
