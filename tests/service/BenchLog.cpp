#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "service/AppService.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TempRegistry.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* Text = "Tovrin_Service: \"Refresh Web Socket Events\" 542341360 - 1(User: Maria) -> Ticket";

/// A log file of `lines` lines as the service writes them, in a fresh temporary folder.
class TLogFile
{
public:
    explicit TLogFile(std::int64_t lines)
    {
        FPath = (FDir.Path() / "log_20240305.log").string();
        Content.reserve(static_cast<std::size_t>(lines) * 110);
        for (std::int64_t i = 0; i < lines; ++i) {
            Content += "05/03/2024 08:03:07 - ";
            Content += Text;
            Content += "\r\n";
        }
        Reset();
    }

    void Reset() const { std::ofstream(FPath, std::ios::binary | std::ios::trunc) << Content; }
    const std::string& Path() const { return FPath; }

private:
    TTempFolder FDir{"tovrin-bench"};
    std::string FPath;
    std::string Content;
};

/// The service's steady state: the file was last written by this process.
void BM_AppendLogLine(benchmark::State& state)
{
    TTempRegistry store;
    TLogFile file(state.range(0));
    AppendLogLine(file.Path(), Text);
    for (auto _ : state) {
        AppendLogLine(file.Path(), Text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendLogLine)->Arg(1)->Arg(10000)->Arg(100000);

/// The first line after a start, or after someone else changed the file: it is read once as a whole.
void BM_AppendLogLineToUnknownFile(benchmark::State& state)
{
    TTempRegistry store;
    TLogFile file(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        file.Reset();
        state.ResumeTiming();
        AppendLogLine(file.Path(), Text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendLogLineToUnknownFile)->Arg(1)->Arg(10000)->Arg(100000);

} // namespace
