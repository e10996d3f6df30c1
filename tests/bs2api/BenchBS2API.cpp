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

/// One reused libcurl handle sending the module's headers and session; the reply is only collected.
class TBareGet
{
public:
    explicit TBareGet(const std::string& session) : FCurl(curl_easy_init())
    {
        FHeaders = curl_slist_append(FHeaders, "Accept: application/json, text/plain; q=0.9, text/html;q=0.8,");
        FHeaders = curl_slist_append(FHeaders, "Accept-Charset: utf-8, *;q=0.8");
        FHeaders = curl_slist_append(FHeaders, ("bs-session-id: " + session).c_str());
        curl_easy_setopt(FCurl, CURLOPT_HTTPHEADER, FHeaders);
        curl_easy_setopt(FCurl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(FCurl, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(FCurl, CURLOPT_WRITEDATA, &FBody);
    }
    ~TBareGet()
    {
        curl_slist_free_all(FHeaders);
        curl_easy_cleanup(FCurl);
    }
    TBareGet(const TBareGet&) = delete;
    TBareGet& operator=(const TBareGet&) = delete;

    /// True when the GET answered 200.
    bool Get(const std::string& url)
    {
        FBody.clear();
        curl_easy_setopt(FCurl, CURLOPT_URL, url.c_str());
        long status = 0;
        const bool ok = curl_easy_perform(FCurl) == CURLE_OK &&
                        curl_easy_getinfo(FCurl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
        benchmark::DoNotOptimize(FBody.data());
        return ok;
    }

private:
    CURL* FCurl;
    curl_slist* FHeaders = nullptr;
    std::string FBody;
};

// The same GET with the same headers on one reused libcurl handle, the reply only collected.
void BareCurlGetUser(benchmark::State& state)
{
    auto& bench = TBench::Instance();
    TBareGet bare(bench.Session);
    const std::string url = bench.Server.BaseUrl() + "users/" + TSimulatorServer::AdminUserId;
    for (auto _ : state)
        if (!bare.Get(url))
            state.SkipWithError("GET failed");
    bench.Server.Sim().ClearRequests();
}
BENCHMARK(BareCurlGetUser);

constexpr int BenchCards = 10000;
constexpr int BenchPage = 200;

/// The bench simulator with 10 000 cards, added once.
TBench& WithCards()
{
    auto& bench = TBench::Instance();
    static const bool added = [&] {
        for (int i = 1; i <= BenchCards; ++i)
            bench.Server.Sim().AddRow(TSimCollection::Cards,
                                      R"({"id":")" + std::to_string(i) + R"(","card_id":")" +
                                          std::to_string(100000 + i) + R"(","display_card_id":")" +
                                          std::to_string(100000 + i) +
                                          R"(","status":"1","is_blocked":"false","is_assigned":"true",)"
                                          R"("mobile_card":"false","user_id":{"user_id":")" +
                                          std::to_string(i) + R"(","name":"User )" + std::to_string(i) + R"("}})");
        return true;
    }();
    (void)added;
    return bench;
}

// A card that is not there: every one of the 50 pages is requested and every row read up to its card id.
// "per_page" is the wall time of one page.
void BS2APIGetCardAllPages(benchmark::State& state)
{
    auto& bench = WithCards();
    for (auto _ : state) {
        TResponse response;
        TCard card;
        if (bench.API.getCard(response, card, "none") != nullptr || response.code != "0")
            state.SkipWithError("getCard failed");
        benchmark::DoNotOptimize(card.Id());
        bench.Server.Sim().ClearRequests();
    }
    constexpr double Pages = static_cast<double>(BenchCards) / BenchPage;
    state.counters["per_page"] =
        benchmark::Counter(Pages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BS2APIGetCardAllPages)->Unit(benchmark::kMillisecond)->UseRealTime();

// One page of the same list per iteration, in turn, with bare libcurl and the reply only collected.
void BareCurlGetCardPage(benchmark::State& state)
{
    auto& bench = WithCards();
    TBareGet bare(bench.Session);
    int page = 0;
    for (auto _ : state) {
        const std::string url = bench.Server.BaseUrl() + "cards?offset=" + std::to_string(page * BenchPage) +
                                "&limit=" + std::to_string(BenchPage);
        page = (page + 1) % (BenchCards / BenchPage);
        if (!bare.Get(url))
            state.SkipWithError("GET failed");
        if (page == 0)
            bench.Server.Sim().ClearRequests();
    }
    bench.Server.Sim().ClearRequests();
}
BENCHMARK(BareCurlGetCardPage)->Unit(benchmark::kMicrosecond);

} // namespace
