/*
 * Sends GET requests through one libcurl handle whose options are set once in the constructor; Get
 * changes only the URL, so successive calls can reuse an open connection.
 */
#include "tests/support/BareHttpGet.h"

#include <curl/curl.h>

namespace {

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user)
{
    // libcurl treats a returned count other than the one it passed as an error and aborts the
    // transfer.
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

} // namespace

struct TBareHttpGet::Impl
{
    CURL* Curl = curl_easy_init();
    curl_slist* Headers = nullptr;
    std::string Body;
};

TBareHttpGet::TBareHttpGet(const std::vector<std::string>& headers) : FImpl(std::make_unique<Impl>())
{
    for (const std::string& header : headers) {
        FImpl->Headers = curl_slist_append(FImpl->Headers, header.c_str());
    }
    curl_easy_setopt(FImpl->Curl, CURLOPT_HTTPHEADER, FImpl->Headers);
    curl_easy_setopt(FImpl->Curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(FImpl->Curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(FImpl->Curl, CURLOPT_WRITEDATA, &FImpl->Body);
}

TBareHttpGet::~TBareHttpGet()
{
    // libcurl does not copy the header list, so it has to live as long as requests are made.
    curl_slist_free_all(FImpl->Headers);
    curl_easy_cleanup(FImpl->Curl);
}

long TBareHttpGet::Get(const std::string& url)
{
    FImpl->Body.clear();
    curl_easy_setopt(FImpl->Curl, CURLOPT_URL, url.c_str());
    long status = 0;
    if (curl_easy_perform(FImpl->Curl) != CURLE_OK ||
        curl_easy_getinfo(FImpl->Curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
        return 0;
    }
    return status;
}

const std::string& TBareHttpGet::Body() const
{
    // The reference stays valid between requests, but the next Get overwrites the text.
    return FImpl->Body;
}
