#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// Raised when a transfer fails: no connection, a time-out, a refused server certificate. The message is
/// libcurl's description of the failure. An HTTP error status is no transfer failure and raises nothing.
class EHttpError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum class THttpMethod
{
    Get,
    Post,
    Put,
    Delete
};

/// One synchronous HTTP(S) request object over libcurl, reused for every request of its owner; the live
/// connection is kept between requests. Not for use by two threads at once.
/// TLS is always verified (peer and host name) against the system trust store; when the environment variable
/// TOVRIN_CA_FILE names a PEM file, its certificates are trusted as well.
class THttpRequest
{
public:
    static constexpr std::chrono::milliseconds DefaultConnectTimeout{10000};
    static constexpr std::chrono::milliseconds DefaultTotalTimeout{30000};

    THttpRequest();
    ~THttpRequest();
    THttpRequest(const THttpRequest&) = delete;
    THttpRequest& operator=(const THttpRequest&) = delete;

    /// The whole URL of the next request, sent as given (callers encode their values with Encode).
    void SetBaseUrl(const std::string& url);
    void SetMethod(THttpMethod method);
    /// Removes the headers, the body and the query parameters, so nothing of an earlier request is sent again.
    void ClearParams();
    void AddHeader(const std::string& name, const std::string& value);
    /// Appends name=value to the URL's query; both are percent-encoded.
    void AddQueryParameter(const std::string& name, const std::string& value);
    void SetBody(const std::string& body, const std::string& contentType);
    /// Connect time-out and time-out of the whole request (10 s and 30 s unless set).
    void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total);

    /// Sends the request and returns when the whole reply has arrived. Raises EHttpError when the transfer
    /// fails, and before anything is sent when the URL is not http:// or https://; any HTTP status, error
    /// statuses included, is a reply. Redirects are not followed.
    void Execute();

    /// Reply of the last Execute.
    int Status() const;
    const std::string& Body() const;
    /// First reply header of that name, compared without regard to case.
    std::optional<std::string> Header(const std::string& name) const;
    /// Every reply header in the order received.
    std::vector<std::pair<std::string, std::string>> Headers() const;

    /// Percent-encodes text for a path segment or a query value: everything but A-Z a-z 0-9 - . _ ~.
    static std::string Encode(std::string_view text);

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
