/*
 * Sends one libcurl request per call and gathers the whole reply in memory; a separate check tells
 * whether ::1 can be bound. HttpProbe makes its own handle, so no connection or option carries
 * over between calls. During curl_easy_perform the two callbacks fill the local reply through the
 * pointers set as their data.
 */
#include "tests/support/HttpProbe.h"

#include <memory>
#include <stdexcept>
#include <strings.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <curl/curl.h>

#include "platform/fd/UniqueFd.h"

namespace {

std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// libcurl calls this once per header line, line end included. "Content-Type: text/html\r\n"
// becomes the pair "Content-Type" and "text/html"; the status line has no colon and is skipped.
std::size_t AppendHeader(char* data, std::size_t size, std::size_t count, void* out)
{
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        static_cast<THttpProbeReply*>(out)->Headers.emplace_back(line.substr(0, colon), value);
    }
    // The full size even for a skipped line: any other count makes libcurl abort the transfer.
    return size * count;
}

} // namespace

std::optional<std::string> THttpProbeReply::Header(const std::string& name) const
{
    for (const auto& [key, value] : Headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

THttpProbeReply HttpProbe(const std::string& method, const std::string& url, const std::vector<std::string>& headers)
{
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    curl_slist* list = nullptr;
    for (const std::string& header : headers) {
        list = curl_slist_append(list, header.c_str());
    }
    // libcurl keeps only the pointer to this list, so it must live until the transfer is over.
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(list, curl_slist_free_all);

    THttpProbeReply reply;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    if (method == "HEAD") {
        // A custom "HEAD" would leave libcurl waiting for a body that never comes.
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.Body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, AppendHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply);
    // Goes straight to the server even when the environment names a proxy.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
    const CURLcode result = curl_easy_perform(c);
    if (result != CURLE_OK) {
        throw std::runtime_error(curl_easy_strerror(result));
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.Status);
    return reply;
}

bool HasIpv6Loopback()
{
    const TUniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // A socket alone proves little, as IPv6 may be compiled in without ::1 being assigned; binding
    // needs the address itself. Port 0 avoids a clash with a port in use.
    return fd.Valid() && ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}
