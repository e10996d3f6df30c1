/*
 * Turns the settings collected on a THttpRequest into one blocking libcurl transfer and keeps its
 * reply for reading afterwards. The setters only store values in TImpl; Execute resets the handle,
 * checks and builds the URL, sets the options, runs the transfer and records the status last. A
 * status of 0 therefore means that no reply is available, and the header getters rely on that
 * before they ask the handle. Settings stay in place between requests, so a caller that reuses the
 * object calls ClearParams before adding the next request's headers, query and body.
 */
#include "platform/http/Http.h"

#include <cstdlib>
#include <mutex>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {

/// True for a URL that starts with http:// or https:// (the scheme in any letter case).
bool IsHttpUrl(const std::string& url)
{
    const auto startsWith = [&url](std::string_view scheme) {
        // Keeps url[i] in range below: a URL shorter than the scheme cannot match.
        if (url.size() < scheme.size())
            return false;
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] - 'A' + 'a') : url[i];
            if (c != scheme[i])
                return false;
        }
        return true;
    };
    return startsWith("http://") || startsWith("https://");
}

void GlobalInit()
{
    // libcurl must be initialised before its first use, by one thread. If the lambda throws, the
    // flag stays unset and the next call tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw EHttpError("curl_global_init failed");
    });
}

size_t CollectBody(char* data, size_t size, size_t count, void* user)
{
    // libcurl delivers a reply in pieces, so each one is appended. Returning a number other than
    // the bytes offered would make libcurl abort the transfer.
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Adds the extra CA file to the store libcurl has already filled with the system's trusted certificates, so
// the file widens the trust instead of replacing it (as CURLOPT_CAINFO would).
CURLcode AddExtraCa(CURL*, void* sslCtx, void* user)
{
    // The store still belongs to the SSL context, so it is not freed here.
    auto* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
    // A file that cannot be loaded fails the handshake, and Execute raises the error, rather than
    // going on without the extra certificates.
    if (X509_STORE_load_file(store, static_cast<const std::string*>(user)->c_str()) != 1)
        return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

} // namespace

struct THttpRequest::TImpl
{
    CURL* Curl = nullptr;
    std::string Url;
    THttpMethod Method = THttpMethod::Get;
    std::vector<std::pair<std::string, std::string>> RequestHeaders;
    std::vector<std::string> Query;
    std::optional<std::string> RequestBody;
    std::string ContentType;
    std::chrono::milliseconds ConnectTimeout = DefaultConnectTimeout;
    std::chrono::milliseconds TotalTimeout = DefaultTotalTimeout;
    std::string ExtraCaFile;

    int ReplyStatus = 0;
    std::string ReplyBody;
    // libcurl writes here during a transfer through the pointer set in Execute, so the buffer must
    // live as long as the handle uses it.
    char ErrorText[CURL_ERROR_SIZE] = {};

    std::string FullUrl() const
    {
        // Without parameters the URL goes out exactly as given, not rewritten by libcurl's URL
        // parser.
        if (Query.empty())
            return Url;
        CURLU* u = curl_url();
        std::string result;
        if (curl_url_set(u, CURLUPART_URL, Url.c_str(), 0) == CURLUE_OK) {
            for (const auto& q : Query)
                curl_url_set(u, CURLUPART_QUERY, q.c_str(), CURLU_APPENDQUERY);
            char* text = nullptr;
            if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK)
                result = text;
            curl_free(text);
        }
        curl_url_cleanup(u);
        // A URL that cannot be parsed and one that cannot be put together again both leave the
        // result empty.
        if (result.empty())
            throw EHttpError("URL rejected: " + Url);
        return result;
    }
};

THttpRequest::THttpRequest() : FImpl(std::make_unique<TImpl>())
{
    GlobalInit();
    FImpl->Curl = curl_easy_init();
    // The destructor does not run after a throw here; FImpl frees itself, and there is no handle
    // to clean up.
    if (!FImpl->Curl)
        throw EHttpError("curl_easy_init failed");
}

THttpRequest::~THttpRequest()
{
    curl_easy_cleanup(FImpl->Curl);
}

void THttpRequest::SetBaseUrl(const std::string& url)
{
    FImpl->Url = url;
}

void THttpRequest::SetMethod(THttpMethod method)
{
    FImpl->Method = method;
}

void THttpRequest::ClearParams()
{
    // The URL, the method and the time-outs stay as they were.
    FImpl->RequestHeaders.clear();
    FImpl->Query.clear();
    FImpl->RequestBody.reset();
    FImpl->ContentType.clear();
}

void THttpRequest::AddHeader(const std::string& name, const std::string& value)
{
    FImpl->RequestHeaders.emplace_back(name, value);
}

void THttpRequest::AddQueryParameter(const std::string& name, const std::string& value)
{
    // Encoding each side first keeps separators inside values apart from real ones: "a b" and
    // "1&2" are stored as "a%20b=1%262".
    FImpl->Query.push_back(Encode(name) + "=" + Encode(value));
}

void THttpRequest::SetBody(const std::string& body, const std::string& contentType)
{
    // An empty body still counts as set, so its content type is sent; only ClearParams returns to
    // "no body".
    FImpl->RequestBody = body;
    FImpl->ContentType = contentType;
}

void THttpRequest::SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total)
{
    FImpl->ConnectTimeout = connect;
    FImpl->TotalTimeout = total;
}

void THttpRequest::Execute()
{
    auto& d = *FImpl;
    CURL* c = d.Curl;
    // reset keeps the live connections and the TLS session cache, but no option of the previous request.
    curl_easy_reset(c);
    // Cleared before the first possible throw, so a failed request does not show the status, body
    // or error text of the one before.
    d.ReplyStatus = 0;
    d.ReplyBody.clear();
    d.ErrorText[0] = '\0';

    // Nothing but http and https: a URL without a scheme would go wherever libcurl guesses ("login" to
    // http://login/), with the sign-in's password in its body.
    if (!IsHttpUrl(d.Url))
        throw EHttpError("URL rejected: '" + d.Url + "' is not an http:// or https:// URL");
    const std::string url = d.FullUrl();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, d.ErrorText);
    // Keeps libcurl from using signals for its time-outs, which would disturb a process with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(d.ConnectTimeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(d.TotalTimeout.count()));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &d.ReplyBody);

    const char* extraCa = std::getenv("TOVRIN_CA_FILE");
    // Read again for each request; an unset and an empty variable both leave the system's trust
    // store alone. The path is kept in a member because AddExtraCa receives a pointer to it during
    // the transfer.
    d.ExtraCaFile = extraCa ? extraCa : "";
    if (!d.ExtraCaFile.empty()) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, AddExtraCa);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &d.ExtraCaFile);
        // The cached store would outlive a change of the variable.
        curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    }

    // libcurl does not copy CURLOPT_POSTFIELDS data, so this string must live until
    // curl_easy_perform returns.
    const std::string body = d.RequestBody.value_or("");
    switch (d.Method) {
    case THttpMethod::Get:
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        break;
    case THttpMethod::Post:
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        break;
    case THttpMethod::Put:
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
        break;
    case THttpMethod::Delete:
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
    }
    // POST and PUT get an explicit empty body when none was set; otherwise libcurl would try to
    // read one through its read callback. The explicit size lets a body contain NUL bytes.
    if (d.RequestBody || d.Method == THttpMethod::Post || d.Method == THttpMethod::Put) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : d.RequestHeaders) {
        // "Name;" is libcurl's way to send a header with an empty value; "Name:" would remove it.
        std::string line = name;
        // "X-A" with the value "1" gives "X-A: 1", and with an empty value "X-A;".
        line += value.empty() ? ";" : ": ";
        line += value;
        headers = curl_slist_append(headers, line.c_str());
    }
    // Without a body of our own, libcurl would label a POST as a form.
    const std::string contentType = d.RequestBody ? "Content-Type: " + d.ContentType : "Content-Type:";
    headers = curl_slist_append(headers, contentType.c_str());
    // Bodies go at once; waiting for "100 Continue" only adds a second of delay with servers that never send it.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

    const CURLcode rc = curl_easy_perform(c);
    // The list has to outlive the transfer, and is freed before the check below can throw.
    curl_slist_free_all(headers);
    // The buffer holds the more specific message, but libcurl may leave it empty; the general text
    // for the code then stands in.
    if (rc != CURLE_OK)
        throw EHttpError(d.ErrorText[0] ? d.ErrorText : curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    d.ReplyStatus = static_cast<int>(status);
}

int THttpRequest::Status() const
{
    return FImpl->ReplyStatus;
}

const std::string& THttpRequest::Body() const
{
    return FImpl->ReplyBody;
}

std::optional<std::string> THttpRequest::Header(const std::string& name) const
{
    curl_header* h = nullptr;
    // Index 0 takes the first header of that name, and -1 the last response on the handle.
    // CURLH_HEADER leaves out trailers and interim 1xx headers.
    if (FImpl->ReplyStatus == 0 || curl_easy_header(FImpl->Curl, name.c_str(), 0, CURLH_HEADER, -1, &h) != CURLHE_OK)
        return std::nullopt;
    // Copied, because libcurl's header memory is only valid until the handle is used again.
    return std::string(h->value);
}

std::vector<std::pair<std::string, std::string>> THttpRequest::Headers() const
{
    std::vector<std::pair<std::string, std::string>> result;
    if (FImpl->ReplyStatus == 0)
        return result;
    curl_header* h = nullptr;
    // Passing the previous header back moves the walk on; the null start gives the first one.
    while ((h = curl_easy_nextheader(FImpl->Curl, CURLH_HEADER, -1, h)))
        result.emplace_back(h->name, h->value);
    return result;
}

std::string THttpRequest::Encode(std::string_view text)
{
    // Static, so it may run before a THttpRequest has initialised libcurl.
    GlobalInit();
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (!escaped)
        throw EHttpError("percent-encoding failed");
    std::string result(escaped);
    curl_free(escaped);
    return result;
}
