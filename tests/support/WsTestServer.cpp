/*
 * Makes a short-lived certificate chain and runs a WebSocket server, plain or TLS, on one
 * background thread. Commands from the test are posted to that thread, which alone touches the
 * session, so they return before anything is sent. What the client did comes back through TShared,
 * under its mutex and condition variable. A session goes through the TLS handshake if there is
 * one, the upgrade request, and then accept or decline; after an accept it reads in a loop and
 * writes from a queue.
 */
#include "tests/support/WsTestServer.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility> // before Asio: Boost 1.74 under C++20 misses it otherwise

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error("Test certificates: " + what);
}

EVP_PKEY* NewKey()
{
    // EC keys: generating RSA ones would cost a test a noticeable part of a second each.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) {
        Fail("cannot make a key");
    }
    return key;
}

// Call this after the certificate has its key and before Sign: "hash" is computed from the key,
// and the signature covers the extensions.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) {
        Fail("cannot add extension " + value);
    }
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

/// An unsigned certificate for `key` named `commonName`, issued by `issuer` (itself when null).
X509* NewCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer, long serial)
{
    X509* cert = X509_new();
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Valid from an hour ago until 24 hours ahead, so a clock that is slightly behind still
    // accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24L * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    return cert;
}

void Sign(X509* cert, EVP_PKEY* key)
{
    if (X509_sign(cert, key, EVP_sha256()) == 0) {
        Fail("cannot sign");
    }
}

// Writes the certificate when there is one, else the private key, unencrypted.
void WritePem(const std::string& path, X509* cert, EVP_PKEY* key)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        Fail("cannot write " + path);
    }
    const bool ok = cert != nullptr ? PEM_write_X509(file, cert) == 1
                                    : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(file);
    if (!ok) {
        Fail("cannot write " + path);
    }
}

} // namespace

// Signs a server certificate with a CA made on the spot. The CA's key is never written to disk, so
// no further certificate can be issued from the files left behind.
TWsTestCertificates::TWsTestCertificates(const std::vector<std::string>& names)
{

    EVP_PKEY* caKey = NewKey();
    X509* ca = NewCertificate(caKey, "Tovrin test CA", nullptr, 1);
    AddExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(ca, ca, NID_subject_key_identifier, "hash");
    Sign(ca, caKey);

    std::string altNames;
    for (const std::string& entry : names) {
        boost::system::error_code ec;
        net::ip::make_address(entry, ec);
        altNames += (altNames.empty() ? "" : ",") + std::string(ec ? "DNS:" : "IP:") + entry;
    }
    EVP_PKEY* serverKey = NewKey();
    X509* server = NewCertificate(serverKey, "Tovrin test server", ca, 2);
    AddExtension(server, ca, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(server, ca, NID_ext_key_usage, "serverAuth");
    AddExtension(server, ca, NID_subject_alt_name, altNames);
    Sign(server, caKey);

    WritePem(CaFile(), ca, nullptr);
    WritePem(CertificateFile(), server, nullptr);
    WritePem(KeyFile(), nullptr, serverKey);
    X509_free(server);
    EVP_PKEY_free(serverKey);
    X509_free(ca);
    EVP_PKEY_free(caKey);
}

std::string TWsTestCertificates::CaFile() const
{
    return FFolder + "/ca.pem";
}

std::string TWsTestCertificates::CertificateFile() const
{
    return FFolder + "/server.pem";
}

std::string TWsTestCertificates::KeyFile() const
{
    return FFolder + "/server-key.pem";
}

namespace {

/// What the test thread waits on.
struct TShared
{
    // Guards all the fields below; the server thread and the test thread both use them.
    std::mutex FMutex;
    std::condition_variable FChanged;
    // Never cleared, so it counts messages across all connections of one server.
    std::vector<std::string> FReceived;
    std::string FOrigin;
    // Stays true once set, even if another client connects later.
    bool FClientGone = false;
    unsigned FDeclineStatus = 0; // 0: accept
};

// Hides the stream type, so the server can hold a plain or a TLS session in one pointer.
class TSessionBase
{
public:
    virtual ~TSessionBase() = default;
    virtual void Send(const std::string& text, std::size_t frameSize) = 0;
    virtual void Close(std::uint16_t code, const std::string& reason) = 0;
    virtual void SendRaw(const std::string& bytes) = 0;
    virtual void Cut() = 0;
};

// One client connection. Each pending operation holds a shared_ptr to the session, which keeps it
// alive until its last handler has run, even after a newer connection has taken its place in the
// server. All methods run on the server thread, so only FShared needs a lock.
template <class TStream> class TSession : public TSessionBase, public std::enable_shared_from_this<TSession<TStream>>
{
    // One queued write. The entries are built by position, so the order of these members matters.
    struct TOut
    {
        std::string Data;
        bool Fin = true;
        std::optional<websocket::close_reason> CloseWith;
        bool Raw = false; // Data goes on the connection as it is, not as a frame
    };

public:
    template <class... TArgs>
    explicit TSession(TShared& shared, TArgs&&... args) : FShared(shared), FWs(std::forward<TArgs>(args)...)
    {
    }

    // Separate from the constructor because shared_from_this works only once a shared_ptr owns the
    // session.
    void Start()
    {
        if constexpr (std::is_same_v<TStream, beast::tcp_stream>) {
            ReadRequest();
        } else {
            FWs.next_layer().async_handshake(ssl::stream_base::server,
                                             [self = this->shared_from_this()](const beast::error_code& ec) {
                                                 if (!ec) {
                                                     self->ReadRequest();
                                                 }
                                             });
        }
    }

    // Splits the text into frames of frameSize bytes, 0 meaning no split: "abcdefgh" with 3 queues
    // "abc", "def" and "gh", and only "gh" is marked final. The loop body runs at least once, so
    // an empty text still sends an empty message.
    void Send(const std::string& text, std::size_t frameSize) override
    {
        const std::size_t step = frameSize == 0 ? text.size() : frameSize;
        std::size_t at = 0;
        do {
            const std::size_t size = std::min(step, text.size() - at);
            FOut.push_back({text.substr(at, size), at + size >= text.size(), std::nullopt, false});
            at += size;
        } while (at < text.size());
        Flush();
    }

    void Close(std::uint16_t code, const std::string& reason) override
    {
        websocket::close_reason why(code);
        why.reason = reason;
        // Queued like any text, so what was sent earlier goes out before the close frame.
        FOut.push_back({"", true, why});
        Flush();
    }

    void SendRaw(const std::string& bytes) override
    {
        FOut.push_back({bytes, true, std::nullopt, true});
        Flush();
    }

    // Drops the TCP connection at once, without a close frame and past the queue. A read pending
    // at that moment fails, which also sets FClientGone.
    void Cut() override
    {
        FGone = true;
        beast::get_lowest_layer(FWs).close();
    }

private:
    // Reads the upgrade request as plain HTTP first, so that Accept can note its Origin and choose
    // to decline before any WebSocket handshake.
    void ReadRequest()
    {
        http::async_read(FWs.next_layer(), FBuffer, FRequest,
                         [self = this->shared_from_this()](const beast::error_code& ec, std::size_t) {
                             if (!ec) {
                                 self->Accept();
                             }
                         });
    }

    void Accept()
    {
        unsigned declineStatus = 0;
        {
            std::lock_guard lock(FShared.FMutex);
            FShared.FOrigin = std::string(FRequest[http::field::origin]);
            declineStatus = FShared.FDeclineStatus;
        }
        if (declineStatus != 0) {
            Decline(static_cast<http::status>(declineStatus));
            return;
        }
        FWs.async_accept(FRequest, [self = this->shared_from_this()](const beast::error_code& ec) {
            if (ec) {
                return;
            }
            // From here on Flush may write; whatever was queued during the handshake goes out with
            // the call below.
            self->FAccepted = true;
            self->FWs.text(true);
            self->Read();
            self->Flush();
        });
    }

    void Decline(http::status status)
    {
        auto response = std::make_shared<http::response<http::string_body>>(status, FRequest.version());
        // Sets Content-Length to 0, so the client sees the end of the reply without waiting for
        // the connection to close.
        response->prepare_payload();
        http::async_write(FWs.next_layer(), *response,
                          [self = this->shared_from_this(), response](const beast::error_code&, std::size_t) {});
    }

    // Keeps one read pending at a time. Beast answers pings and close frames only inside a read,
    // so this loop is needed even when the test expects no messages.
    void Read()
    {
        FWs.async_read(FBuffer, [self = this->shared_from_this()](const beast::error_code& ec, std::size_t) {
            std::lock_guard lock(self->FShared.FMutex);
            if (ec) {
                self->FShared.FClientGone = true;
                self->FGone = true;
            } else {
                self->FShared.FReceived.push_back(beast::buffers_to_string(self->FBuffer.data()));
                // Without this the next message would be appended to this one.
                self->FBuffer.consume(self->FBuffer.size());
            }
            self->FShared.FChanged.notify_all();
            if (!ec) {
                // The lock is still held here, which is fine: the call only starts a read, and its
                // handler never runs inside it.
                self->Read();
            }
        });
    }

    // Starts the next write if none is running, as Beast allows only one at a time. Every Send,
    // Close and SendRaw calls it, and each finished write calls it again until the queue is empty.
    void Flush()
    {
        if (!FAccepted || FWriting || FOut.empty() || FGone) {
            return;
        }
        FWriting = true;
        auto done = [self = this->shared_from_this()](const beast::error_code& ec, std::size_t = 0) {
            self->FWriting = false;
            // Removed only now, since the write used the entry's own string as its buffer.
            self->FOut.pop_front();
            if (!ec) {
                self->Flush();
            }
        };
        // This reference survives later Sends: adding at the end of a deque does not move its
        // elements.
        TOut& next = FOut.front();
        if (next.CloseWith) {
            FWs.async_close(*next.CloseWith, [done](const beast::error_code& ec) { done(ec); });
        } else if (next.Raw) {
            // Skips the WebSocket layer only; over TLS the bytes are still encrypted.
            net::async_write(FWs.next_layer(), net::buffer(next.Data), done);
        } else {
            FWs.async_write_some(next.Fin, net::buffer(next.Data), done);
        }
    }

    TShared& FShared;
    websocket::stream<TStream> FWs;
    beast::flat_buffer FBuffer;
    http::request<http::string_body> FRequest;
    std::deque<TOut> FOut;
    bool FAccepted = false;
    bool FWriting = false;
    bool FGone = false;
};

} // namespace

struct TWsTestServer::Impl
{
    // FTls must be set before this runs, as the first client may connect at once. Port 0 lets the
    // system pick a free port.
    void Listen()
    {
        const tcp::endpoint local(net::ip::make_address("127.0.0.1"), 0);
        FAcceptor.open(local.protocol());
        FAcceptor.bind(local);
        FAcceptor.listen();
        // Must come before the thread starts: run() returns at once when there is nothing to wait
        // for.
        AcceptNext();
        FThread = std::thread([this] { FIo.run(); });
    }

    // Takes connections one after another. The newest becomes FSession and receives all later
    // commands; an older one lives on only through its pending operations.
    void AcceptNext()
    {
        FAcceptor.async_accept([this](const beast::error_code& ec, tcp::socket socket) {
            if (ec) {
                return;
            }
            if (FTls) {
                auto session = std::make_shared<TSession<beast::ssl_stream<beast::tcp_stream>>>(
                    FShared, beast::tcp_stream(std::move(socket)), *FTls);
                FSession = session;
                session->Start();
            } else {
                auto session =
                    std::make_shared<TSession<beast::tcp_stream>>(FShared, beast::tcp_stream(std::move(socket)));
                FSession = session;
                session->Start();
            }
            AcceptNext();
        });
    }

    // Declared first and so destroyed last, because the acceptor and the sessions' sockets need
    // it. The hint 1 says that a single thread runs it.
    net::io_context FIo{1};
    tcp::acceptor FAcceptor{FIo};
    std::optional<ssl::context> FTls;
    std::shared_ptr<TSessionBase> FSession; // server thread only
    TShared FShared;
    std::thread FThread;
};

TWsTestServer::TWsTestServer() : FImpl(std::make_unique<Impl>())
{
    FImpl->Listen();
}

TWsTestServer::TWsTestServer(const std::string& certificateFile, const std::string& keyFile)
    : FImpl(std::make_unique<Impl>())
{
    FImpl->FTls.emplace(ssl::context::tls_server);
    FImpl->FTls->use_certificate_chain_file(certificateFile);
    FImpl->FTls->use_private_key_file(keyFile, ssl::context::pem);
    FImpl->Listen();
}

// The session is released on the server thread, the only one that may touch it. The join must
// finish before FImpl goes, since the thread uses its members.
TWsTestServer::~TWsTestServer()
{
    net::post(FImpl->FIo, [impl = FImpl.get()] {
        impl->FSession.reset();
        impl->FIo.stop();
    });
    FImpl->FThread.join();
}

// Known as soon as the constructor returns, because Listen binds before it starts the thread.
std::uint16_t TWsTestServer::Port() const
{
    return FImpl->FAcceptor.local_endpoint().port();
}

std::string TWsTestServer::Url(const std::string& host) const
{
    return std::string(FImpl->FTls ? "wss" : "ws") + "://" + host + ":" + std::to_string(Port()) + "/wsapi";
}

// The text is copied into the posted handler, so the caller's string may go away. With no
// connection yet the text is dropped; during a handshake it waits in the session's queue. Posted
// calls run in the order they were made.
void TWsTestServer::Send(const std::string& text, std::size_t frameSize)
{
    net::post(FImpl->FIo, [impl = FImpl.get(), text, frameSize] {
        if (impl->FSession) {
            impl->FSession->Send(text, frameSize);
        }
    });
}

void TWsTestServer::Close(std::uint16_t code, const std::string& reason)
{
    net::post(FImpl->FIo, [impl = FImpl.get(), code, reason] {
        if (impl->FSession) {
            impl->FSession->Close(code, reason);
        }
    });
}

void TWsTestServer::SendRaw(const std::string& bytes)
{
    net::post(FImpl->FIo, [impl = FImpl.get(), bytes] {
        if (impl->FSession) {
            impl->FSession->SendRaw(bytes);
        }
    });
}

void TWsTestServer::Cut()
{
    net::post(FImpl->FIo, [impl = FImpl.get()] {
        if (impl->FSession) {
            impl->FSession->Cut();
        }
    });
}

// Applies to upgrade requests read from now on and leaves open connections alone; 0 accepts again.
void TWsTestServer::DeclineUpgrades(unsigned status)
{
    std::lock_guard lock(FImpl->FShared.FMutex);
    FImpl->FShared.FDeclineStatus = status;
}

// Counts from the server's start: after two messages, a wait for one more must ask for 3. Returns
// everything received so far, which is fewer than `count` when the time ran out and may be more.
std::vector<std::string> TWsTestServer::WaitForMessages(std::size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock lock(FImpl->FShared.FMutex);
    FImpl->FShared.FChanged.wait_for(lock, limit, [&] { return FImpl->FShared.FReceived.size() >= count; });
    return FImpl->FShared.FReceived;
}

bool TWsTestServer::WaitForClientGone(std::chrono::milliseconds limit)
{
    std::unique_lock lock(FImpl->FShared.FMutex);
    return FImpl->FShared.FChanged.wait_for(lock, limit, [&] { return FImpl->FShared.FClientGone; });
}

// The value from the latest upgrade request, declined ones included; empty before the first or
// when it had no such header.
std::string TWsTestServer::Origin() const
{
    std::lock_guard lock(FImpl->FShared.FMutex);
    return FImpl->FShared.FOrigin;
}
