#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "bs2api/BS2_API.h"
#include "bs2api/BS2_API_CustomTypes.h"
#include "tests/support/SimulatorFixture.h"

namespace {

/// One simulator for the whole run, with the signed-in client module and its session id.
struct TBench
{
    TSimulatorServer Server;
    TDM_BS2API API;
    std::string Session;

    TBench()
    {
        TResponse response;
        API.Login(response, Server.BaseUrl(), TSimulatorServer::AdminLogin, TSimulatorServer::AdminPassword);
        if (!response.ok)
            std::abort();
        Session = Server.Sim().Sessions().back();
    }

    static TBench& Instance()
    {
        static TBench bench;
        return bench;
    }
};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Reading one user as the ticket service does: request, reply parsed, outcome and record read.
void BS2APIGetUser(benchmark::State& state)
{
    auto& bench = TBench::Instance();
    for (auto _ : state) {
        TResponse response;
        TUser usr;
        bench.API.getUser(response, usr, TSimulatorServer::AdminUserId);
        if (!response.ok)
            state.SkipWithError("getUser failed");
        benchmark::DoNotOptimize(usr.Name());
    }
    bench.Server.Sim().ClearRequests();
}
BENCHMARK(BS2APIGetUser);

// The same GET with the same headers on one reused libcurl handle, the reply only collected.
void BareCurlGetUser(benchmark::State& state)
{
    auto& bench = TBench::Instance();
    CURL* curl = curl_easy_init();
    const std::string url = bench.Server.BaseUrl() + "users/" + TSimulatorServer::AdminUserId;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept: application/json, text/plain; q=0.9, text/html;q=0.8,");
    headers = curl_slist_append(headers, "Accept-Charset: utf-8, *;q=0.8");
    headers = curl_slist_append(headers, ("bs-session-id: " + bench.Session).c_str());
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    for (auto _ : state) {
        body.clear();
        long status = 0;
        if (curl_easy_perform(curl) != CURLE_OK ||
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
            state.SkipWithError("GET failed");
        benchmark::DoNotOptimize(body.data());
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    bench.Server.Sim().ClearRequests();
}
BENCHMARK(BareCurlGetUser);

} // namespace
