#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

/// Raised by the REST server: a base URL it cannot serve, an address or port it cannot listen on. The message
/// is meant for the log.
class ERestServerError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// What clients may do with the server's entity sets.
struct TEntitySetPermissions
{
    bool List = false;
    bool Get = false;
    bool Insert = false;
    bool Modify = false;
    bool Delete = false;

    static TEntitySetPermissions All() { return {true, true, true, true, true}; }
    bool operator==(const TEntitySetPermissions&) const = default;
};

/// An HTTP server for a REST service at a base URL "http://<host>:<port><path>", serving on a thread of its
/// own while it is active. It defines no entity sets: the base URL answers a JSON service document that lists
/// none, any other path 404 with a JSON error. Every reply carries the CORS headers, and CORS preflight
/// requests are answered at any path. Start, Stop and the settings are for one thread at a time.
/// Connections open at once stay below the process's descriptor limit; clients beyond that wait to be
/// accepted until a connection ends.
class TRestServer
{
public:
    TRestServer();
    /// Stops the server and waits for its thread.
    ~TRestServer();
    TRestServer(const TRestServer&) = delete;
    TRestServer& operator=(const TRestServer&) = delete;

    /// Read at the next Start. The host is an IPv4 address, an IPv6 address in brackets, a host name (served
    /// on the first address it resolves to, IPv4 first), or "+" or "*" for every interface (IPv6 and IPv4,
    /// or IPv4 alone where the system has no IPv6); the port 0 lets the system choose one.
    void SetBaseUrl(const std::string& url);
    const std::string& BaseUrl() const;
    /// Kept for the entity sets; none exist yet.
    void SetEntitySetPermissions(const TEntitySetPermissions& permissions);
    const TEntitySetPermissions& EntitySetPermissions() const;

    /// Listens at the base URL and serves on a new thread; does nothing when active. Raises ERestServerError,
    /// leaving the server stopped, when the base URL has no host, is not http, has no port from 0 to 65535 (a
    /// path that does not begin with "/" runs into the port), or when its address cannot be listened on.
    void Start();
    /// Closes the listener and every connection and waits for the server's thread; does nothing when stopped.
    void Stop();
    bool Active() const;
    /// The port listened on; 0 when stopped.
    std::uint16_t Port() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
