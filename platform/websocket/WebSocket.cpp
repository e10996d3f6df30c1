#include "platform/websocket/WebSocket.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility> // before Asio: Boost 1.74 under C++20 misses it otherwise

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "platform/convert/Convert.h"

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

// A silent server must not hold Connect or Disconnect for long.
constexpr std::chrono::seconds ConnectTimeout{10};
constexpr std::chrono::seconds HandshakeTimeout{10};

struct TUrl
{
    bool Secure = false;
    std::string Host;         // without IPv6 brackets
    std::string Port;         // as written, or the scheme's default
    bool PortGiven = false;   // whether the address names its port
    std::string Target = "/"; // path and query
    bool IsAddress = false;   // an IP literal rather than a host name

    std::string HostForHeaders() const { return Host.find(':') != std::string::npos ? "[" + Host + "]" : Host; }
};

TUrl ParseUrl(const std::string& url)
{
    const auto invalid = [&url] { return EWebSocketException("Invalid WebSocket address: " + url); };
    TUrl result;
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) {
        throw invalid();
    }
    const std::string scheme = LowerCase(url.substr(0, schemeEnd));
    if (scheme != "ws" && scheme != "wss") {
        throw invalid();
    }
    result.Secure = scheme == "wss";

    const std::string rest = url.substr(schemeEnd + 3);
    const auto pathStart = rest.find('/');
    const std::string authority = rest.substr(0, pathStart);
    if (pathStart != std::string::npos) {
        result.Target = rest.substr(pathStart);
    }
    std::string port;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) {
            throw invalid();
        }
        result.Host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                throw invalid();
            }
            port = authority.substr(close + 2);
            result.PortGiven = true;
        }
    } else {
        const auto colon = authority.rfind(':');
        result.Host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            port = authority.substr(colon + 1);
            result.PortGiven = true;
        }
    }
    if (result.Host.empty() || (result.PortGiven && port.empty()) ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
        throw invalid();
    }
    result.Port = result.PortGiven ? port : (result.Secure ? "443" : "80");
    beast::error_code ec;
    net::ip::make_address(result.Host, ec);
    result.IsAddress = !ec;
    return result;
}

/// A failed opening step, with the code that OnConnected reports.
class EConnectFailed : public EWebSocketException
{
public:
    EConnectFailed(int code, const std::string& message) : EWebSocketException(message), FCode(code) {}
    int Code() const { return FCode; }

private:
    int FCode;
};

std::string NameText(X509_NAME* name)
{
    BIO* bio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

std::string PemText(X509* cert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

std::vector<std::uint8_t> DerBytes(X509* cert)
{
    unsigned char* der = nullptr;
    const int size = i2d_X509(cert, &der);
    if (size <= 0) {
        return {};
    }
    std::vector<std::uint8_t> bytes(der, der + size);
    OPENSSL_free(der);
    return bytes;
}

} // namespace

/// What the connections see of their client: the handlers, each called with the exception guard.
struct TWebSocketClient::Impl
{
    explicit Impl(TWebSocketClient& owner) : FOwner(owner) {}

    /// Runs a handler; what escapes it goes to OnError, and what escapes OnError is dropped.
    template <class TCall> void CallHandler(const char* event, TCall&& call)
    {
        try {
            call();
        } catch (const std::exception& e) {
            ReportError(std::string("Error in ") + event + " handler: " + e.what());
        } catch (...) {
            ReportError(std::string("Error in ") + event + " handler");
        }
    }

    void ReportError(const std::string& description)
    {
        if (FOwner.OnError) {
            try {
                FOwner.OnError(-1, description);
            } catch (...) {
                // Nowhere left to report it.
            }
        }
    }

    class TConnection;
    template <class TStream> class TStreamConnection;

    TWebSocketClient& FOwner;
    std::mutex FMutex; // guards FConnection and FReader
    std::shared_ptr<TConnection> FConnection;
    std::thread FReader;
};

/// One connection's life: opened on the caller's thread, then read and written on its reader thread.
class TWebSocketClient::Impl::TConnection
{
public:
    virtual ~TConnection() = default;
    /// Runs the opening steps on the calling thread; raises EConnectFailed.
    virtual void Open(const TUrl& url) = 0;
    /// Starts the read loop and the thread that runs it.
    virtual std::thread StartReader() = 0;
    /// Queues a text frame; `done` (may be null) learns how the write went.
    virtual void Send(std::string text, std::shared_ptr<std::promise<void>> done) = 0;
    /// Starts the closing handshake; any thread, any number of times.
    virtual void Close() = 0;

    bool IsOpen() const { return FOpen; }
    std::thread::id ReaderId() const { return FReaderId; }

protected:
    std::atomic<bool> FOpen{false};
    std::atomic<std::thread::id> FReaderId{};
};

template <class TStream>
class TWebSocketClient::Impl::TStreamConnection : public TWebSocketClient::Impl::TConnection,
                                                  public std::enable_shared_from_this<TStreamConnection<TStream>>
{
    static constexpr bool Secure = !std::is_same_v<TStream, beast::tcp_stream>;

    struct TWrite
    {
        std::string Text;
        std::shared_ptr<std::promise<void>> Done;
    };

public:
    explicit TStreamConnection(Impl& client) : FClient(client) {}

    void Open(const TUrl& url) override
    {
        if constexpr (Secure) {
            // Configured before the stream exists: a TLS session takes its verify mode from the context.
            PrepareContext();
            FWs.emplace(FIo, *FTls);
        } else {
            FWs.emplace(FIo);
        }
        tcp::resolver resolver(FIo);
        tcp::resolver::results_type endpoints;
        std::optional<beast::error_code> resolved;
        resolver.async_resolve(url.Host, url.Port, [&](const beast::error_code& e, tcp::resolver::results_type r) {
            resolved = e;
            endpoints = std::move(r);
        });
        RunStep(resolved, "Cannot resolve " + url.Host);

        auto& lowest = beast::get_lowest_layer(*FWs);
        lowest.expires_after(ConnectTimeout);
        std::optional<beast::error_code> connected;
        lowest.async_connect(endpoints, [&](const beast::error_code& e, const tcp::endpoint&) { connected = e; });
        RunStep(connected, "Cannot connect to " + url.HostForHeaders() + ":" + url.Port);

        if constexpr (Secure) {
            NameThePeer(url);
            std::optional<beast::error_code> secured;
            FWs->next_layer().async_handshake(ssl::stream_base::client,
                                              [&](const beast::error_code& e) { secured = e; });
            const beast::error_code ec = RunUntilDone(secured);
            if (FCertificateRejected) {
                throw EConnectFailed(ec ? ec.value() : -1, "Server certificate rejected (" + FCertificateStatus + ")");
            }
            Check(ec, "TLS handshake failed");
        }

        // From here on the WebSocket layer keeps its own time-outs.
        lowest.expires_never();
        websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
        timeouts.handshake_timeout = HandshakeTimeout;
        FWs->set_option(timeouts);
        // BioStar 2 servers since 2.8.14 refuse a stream whose Origin does not name them.
        const std::string origin = std::string(Secure ? "https" : "http") + "://" + url.HostForHeaders() +
                                   (url.PortGiven ? ":" + url.Port : "");
        FWs->set_option(websocket::stream_base::decorator(
            [origin](websocket::request_type& request) { request.set(beast::http::field::origin, origin); }));
        const std::string host = url.HostForHeaders() + (url.PortGiven ? ":" + url.Port : "");
        std::optional<beast::error_code> upgraded;
        FWs->async_handshake(host, url.Target, [&](const beast::error_code& e) { upgraded = e; });
        RunStep(upgraded, "WebSocket handshake failed");
        FWs->text(true);
        FOpen = true;
    }

    std::thread StartReader() override
    {
        FIo.restart();
        Read();
        return std::thread([self = this->shared_from_this()] {
            self->FReaderId = std::this_thread::get_id();
            self->FIo.run();
            {
                // Whatever is posted from now on would never run; Post refuses it instead.
                std::lock_guard lock(self->FPostMutex);
                self->FStopped = true;
            }
            // Work posted just before the stop only fails its writes.
            self->FIo.restart();
            self->FIo.poll();
        });
    }

    void Send(std::string text, std::shared_ptr<std::promise<void>> done) override
    {
        auto self = this->shared_from_this();
        TWrite write{std::move(text), done};
        if (!Post([self, write]() mutable { self->Enqueue(std::move(write)); })) {
            Fail(write, "Not connected");
        }
    }

    void Close() override
    {
        FOpen = false;
        Post([self = this->shared_from_this()] { self->StartClose(); });
    }

private:
    /// Runs the step started on FIo until it completes; raises with `what` and the step's error when it failed.
    void RunStep(const std::optional<beast::error_code>& outcome, const std::string& what)
    {
        Check(RunUntilDone(outcome), what);
    }

    /// Runs FIo until `outcome` is set by the step's completion, and returns it. Not until FIo runs out of work:
    /// a failed WebSocket handshake leaves Beast's handshake timer armed (only opening the stream disarms it),
    /// which would hold a declined upgrade until the time-out.
    beast::error_code RunUntilDone(const std::optional<beast::error_code>& outcome)
    {
        FIo.restart();
        while (!outcome && FIo.run_one() != 0) {
        }
        // What has already finished behind the step, such as cancelled timers, runs here rather than later on
        // the reader thread.
        FIo.poll();
        return outcome.value_or(net::error::operation_aborted);
    }

    static void Check(const beast::error_code& ec, const std::string& what)
    {
        if (ec) {
            throw EConnectFailed(ec.value(), what + ": " + ec.message());
        }
    }

    void PrepareContext()
    {
        FTls.emplace(ssl::context::tls_client);
        FTls->set_verify_mode(ssl::verify_peer);
        try {
            FTls->set_default_verify_paths();
            if (const char* caFile = std::getenv("TOVRIN_CA_FILE"); caFile != nullptr && *caFile != '\0') {
                FTls->load_verify_file(caFile);
            }
        } catch (const boost::system::system_error& e) {
            throw EConnectFailed(e.code().value(), std::string("Cannot load trusted certificates: ") + e.what());
        }
        SSL_CTX_set_cert_verify_callback(FTls->native_handle(), &TStreamConnection::VerifyChain, this);
    }

    /// The host name or address that the certificate must name, and the name sent for virtual hosting.
    void NameThePeer(const TUrl& url)
    {
        SSL* tls = FWs->next_layer().native_handle();
        if (url.IsAddress) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), url.Host.c_str());
        } else {
            // Server Name Indication carries host names only, never addresses.
            SSL_ctrl(tls, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     static_cast<void*>(const_cast<char*>(url.Host.c_str())));
            SSL_set1_host(tls, url.Host.c_str());
        }
    }

    /// Replaces OpenSSL's chain check so that the certificate event sees the whole verdict (chain and host name)
    /// once and may overrule it.
    static int VerifyChain(X509_STORE_CTX* store, void* arg)
    {
        auto* self = static_cast<TStreamConnection*>(arg);
        const bool verified = X509_verify_cert(store) == 1;
        int error = X509_STORE_CTX_get_error(store);
        bool accept = verified;
        X509* cert = X509_STORE_CTX_get0_cert(store);
        const std::string status = X509_verify_cert_error_string(error);
        if (self->FClient.FOwner.OnSSLServerAuthentication && cert != nullptr) {
            self->FClient.CallHandler("OnSSLServerAuthentication", [&] {
                self->FClient.FOwner.OnSSLServerAuthentication(PemText(cert), DerBytes(cert),
                                                               NameText(X509_get_subject_name(cert)),
                                                               NameText(X509_get_issuer_name(cert)), status, accept);
            });
        }
        if (!accept) {
            self->FCertificateRejected = true;
            self->FCertificateStatus = verified ? "refused by the application" : status;
            if (error == X509_V_OK) {
                X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
            }
            return 0;
        }
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }

    /// Queues `work` on the reader thread; false once that thread has stopped.
    bool Post(std::function<void()> work)
    {
        std::lock_guard lock(FPostMutex);
        if (FStopped) {
            return false;
        }
        net::post(FIo, std::move(work));
        return true;
    }

    void Read()
    {
        FWs->async_read(
            FBuffer, [self = this->shared_from_this()](const beast::error_code& ec, std::size_t) { self->OnRead(ec); });
    }

    void OnRead(const beast::error_code& ec)
    {
        if (ec) {
            // During our own close Beast aborts the read; the close's completion then ends the connection.
            FReadStopped = true;
            if (!FCloseStarted || ec != net::error::operation_aborted) {
                Finish(ec);
            } else if (FCloseDone) {
                Finish(FCloseError);
            }
            return;
        }
        const std::string text = beast::buffers_to_string(FBuffer.data());
        FBuffer.consume(FBuffer.size());
        // After a local Disconnect the frames still on their way are nobody's business.
        if (FOpen && FClient.FOwner.OnDataIn) {
            const int format = FWs->got_text() ? TWebSocketClient::DataText : TWebSocketClient::DataBinary;
            const std::vector<std::uint8_t> bytes(text.begin(), text.end());
            FClient.CallHandler("OnDataIn", [&] { FClient.FOwner.OnDataIn(format, text, bytes, true); });
        }
        Read();
    }

    /// The read loop has ended: the connection is over, whoever ended it. `ec` is the read's or the close's
    /// error; none, or `closed`, after a closing handshake.
    void Finish(const beast::error_code& ec)
    {
        if (FReadEnded) {
            return;
        }
        FOpen = false;
        FReadEnded = true;
        int code = 0;
        std::string description = ec.message();
        if (!ec || ec == websocket::error::closed) {
            code = FWs->reason().code;
            description = FWs->reason().reason.empty()
                              ? "Connection closed"
                              : std::string(FWs->reason().reason.data(), FWs->reason().reason.size());
        }
        // Ends a write still under way, so that its sender learns the outcome.
        beast::error_code ignored;
        beast::get_lowest_layer(*FWs).socket().close(ignored);
        FailQueued("Connection closed");
        if (FClient.FOwner.OnDisconnected) {
            FClient.CallHandler("OnDisconnected", [&] { FClient.FOwner.OnDisconnected(code, description); });
        }
    }

    void Enqueue(TWrite write)
    {
        if (FReadEnded || FCloseStarted || FCloseWanted) {
            Fail(write, "Not connected");
            return;
        }
        FWrites.push_back(std::move(write));
        if (!FWriting) {
            WriteNext();
        }
    }

    void WriteNext()
    {
        FWriting = true;
        FWs->async_write(
            net::buffer(FWrites.front().Text),
            [self = this->shared_from_this()](const beast::error_code& ec, std::size_t) { self->OnWrite(ec); });
    }

    void OnWrite(const beast::error_code& ec)
    {
        FWriting = false;
        TWrite written = std::move(FWrites.front());
        FWrites.pop_front();
        if (ec) {
            Fail(written, "Cannot send: " + ec.message());
            FailQueued("Cannot send: " + ec.message());
            return;
        }
        if (written.Done) {
            written.Done->set_value();
        }
        if (FCloseWanted) {
            StartClose();
        } else if (!FWrites.empty()) {
            WriteNext();
        }
    }

    void StartClose()
    {
        if (FReadEnded || FCloseStarted) {
            return;
        }
        // A close frame may not overtake a frame being written.
        if (FWriting) {
            FCloseWanted = true;
            return;
        }
        FCloseStarted = true;
        FailQueued("Connection closed");
        // The pending read sees the server's answer and ends the loop through Finish.
        FWs->async_close(websocket::close_code::normal, [self = this->shared_from_this()](const beast::error_code& ec) {
            self->FCloseDone = true;
            self->FCloseError = ec;
            if (self->FReadStopped) {
                self->Finish(ec);
            }
        });
    }

    void Fail(TWrite& write, const std::string& message)
    {
        if (write.Done) {
            write.Done->set_exception(std::make_exception_ptr(EWebSocketException(message)));
        } else {
            FClient.ReportError(message);
        }
    }

    void FailQueued(const std::string& message)
    {
        // The front entry is still being written when FWriting; its completion reports it.
        while (FWrites.size() > (FWriting ? 1U : 0U)) {
            Fail(FWrites.back(), message);
            FWrites.pop_back();
        }
    }

    Impl& FClient;
    net::io_context FIo{1};
    std::optional<ssl::context> FTls;
    std::optional<websocket::stream<TStream>> FWs;
    beast::flat_buffer FBuffer;

    std::mutex FPostMutex;
    bool FStopped = false; // guarded by FPostMutex

    // Reader thread only.
    std::deque<TWrite> FWrites;
    bool FWriting = false;
    bool FCloseWanted = false;
    bool FCloseStarted = false;
    bool FReadEnded = false;   // Finish has run
    bool FReadStopped = false; // the read loop has no read pending
    bool FCloseDone = false;
    beast::error_code FCloseError;

    // Opening thread only.
    bool FCertificateRejected = false;
    std::string FCertificateStatus;
};

TWebSocketClient::TWebSocketClient() : FImpl(std::make_unique<Impl>(*this)) {}

TWebSocketClient::~TWebSocketClient()
{
    Disconnect();
}

void TWebSocketClient::Connect(const std::string& url)
{
    {
        std::lock_guard lock(FImpl->FMutex);
        if (FImpl->FReader.get_id() == std::this_thread::get_id()) {
            throw EWebSocketException("Connect cannot be called from the connection's own handlers");
        }
    }
    Disconnect();
    const TUrl address = ParseUrl(url);
    std::shared_ptr<Impl::TConnection> connection;
    if (address.Secure) {
        connection = std::make_shared<Impl::TStreamConnection<beast::ssl_stream<beast::tcp_stream>>>(*FImpl);
    } else {
        connection = std::make_shared<Impl::TStreamConnection<beast::tcp_stream>>(*FImpl);
    }
    try {
        connection->Open(address);
    } catch (const EConnectFailed& e) {
        if (OnConnected) {
            FImpl->CallHandler("OnConnected", [&] { OnConnected(e.Code(), e.what()); });
        }
        throw EWebSocketException(e.what());
    }
    {
        std::lock_guard lock(FImpl->FMutex);
        FImpl->FConnection = connection;
        FImpl->FReader = connection->StartReader();
    }
    if (OnConnected) {
        try {
            OnConnected(0, "OK");
        } catch (const std::exception& e) {
            FImpl->ReportError(std::string("Error in OnConnected handler: ") + e.what());
            Disconnect();
            throw EWebSocketException(e.what());
        }
    }
}

void TWebSocketClient::Disconnect()
{
    std::shared_ptr<Impl::TConnection> connection;
    std::thread reader;
    {
        std::lock_guard lock(FImpl->FMutex);
        connection = FImpl->FConnection;
        // The reader thread cannot wait for itself: it starts the close and goes on; a later call joins it.
        if (FImpl->FReader.get_id() != std::this_thread::get_id()) {
            FImpl->FConnection.reset();
            reader = std::move(FImpl->FReader);
        }
    }
    if (connection) {
        connection->Close();
    }
    if (reader.joinable()) {
        reader.join();
    }
}

void TWebSocketClient::SendText(const std::string& text)
{
    std::shared_ptr<Impl::TConnection> connection;
    {
        std::lock_guard lock(FImpl->FMutex);
        connection = FImpl->FConnection;
    }
    if (!connection || !connection->IsOpen()) {
        throw EWebSocketException("Not connected");
    }
    if (connection->ReaderId() == std::this_thread::get_id()) {
        // Waiting here would stop the very thread that writes.
        connection->Send(text, nullptr);
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto written = done->get_future();
    connection->Send(text, done);
    written.get();
}

bool TWebSocketClient::Connected() const
{
    std::lock_guard lock(FImpl->FMutex);
    return FImpl->FConnection && FImpl->FConnection->IsOpen();
}

void TWebSocketClient::SetConnected(bool value)
{
    if (!value) {
        Disconnect();
    } else if (!Connected()) {
        throw EWebSocketException("Connect needs an address");
    }
}
