#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "bs2api/BS2_API.h"
#include "bs2api/BS2_API_CustomTypes.h"
#include "tests/support/BareHttpGet.h"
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

/// A bare libcurl GET with the module's headers and session.
TBareHttpGet BareGet(const std::string& session)
{
    return TBareHttpGet({"Accept: application/json, text/plain; q=0.9, text/html;q=0.8,",
                         "Accept-Charset: utf-8, *;q=0.8", "bs-session-id: " + session});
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
    TBareHttpGet bare = BareGet(bench.Session);
    const std::string url = bench.Server.BaseUrl() + "users/" + TSimulatorServer::AdminUserId;
    for (auto _ : state) {
        if (bare.Get(url) != 200)
            state.SkipWithError("GET failed");
        benchmark::DoNotOptimize(bare.Body().data());
    }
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
    TBareHttpGet bare = BareGet(bench.Session);
    int page = 0;
    for (auto _ : state) {
        const std::string url = bench.Server.BaseUrl() + "cards?offset=" + std::to_string(page * BenchPage) +
                                "&limit=" + std::to_string(BenchPage);
        page = (page + 1) % (BenchCards / BenchPage);
        if (bare.Get(url) != 200)
            state.SkipWithError("GET failed");
        benchmark::DoNotOptimize(bare.Body().data());
        if (page == 0)
            bench.Server.Sim().ClearRequests();
    }
    bench.Server.Sim().ClearRequests();
}
BENCHMARK(BareCurlGetCardPage)->Unit(benchmark::kMicrosecond);

} // namespace
