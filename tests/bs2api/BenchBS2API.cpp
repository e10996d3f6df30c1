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
    TBareHttpGet get(bench.Server.BaseUrl() + "users/" + TSimulatorServer::AdminUserId,
                     {"Accept: application/json, text/plain; q=0.9, text/html;q=0.8,", "Accept-Charset: utf-8, *;q=0.8",
                      "bs-session-id: " + bench.Session});
    for (auto _ : state) {
        if (get.Perform() != 200)
            state.SkipWithError("GET failed");
        benchmark::DoNotOptimize(get.Body().data());
    }
    bench.Server.Sim().ClearRequests();
}
BENCHMARK(BareCurlGetUser);

} // namespace
