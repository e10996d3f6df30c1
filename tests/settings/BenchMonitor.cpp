#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QToolButton>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "common/APIRegistry.h"
#include "settings/Main.h"
#include "tests/support/gui/ApplicationPage.h"

namespace {

using namespace std::chrono_literals;

constexpr int Frames = 1000;

/// An identification; without its T&A key the monitor shows the frame only and looks nothing up.
std::string Frame(int i, bool withKey = true)
{
    return R"({"Event":{"index":")" + std::to_string(i) +
           R"(","datetime":"2026-12-21T10:00:00.00Z","device_id":{"id":"542341360","name":"BioStation 2"},)"
           R"("user_id":{"user_id":"17","name":"Anna"},"event_type_id":{"code":"4867"})" +
           (withKey ? R"(,"tna_key":"1"}})" : "}}");
}

/// 1000 frames pushed by the simulator through the real stream into the monitor, timed until the last line is
/// shown; the memo already holds state.range(0) lines. With state.range(1) every frame makes two lines (the
/// frame and the printer the mapping chooses, looked up in the store), without it one line and no lookup.
void BM_MonitorFrames(benchmark::State& state)
{
    BenchApplication();
    TApplicationPage page;
    page.Store(RegPrinters, "/dev/usb/lp0#%$#");
    page.Store(RegDevices, "542341360#%$#");
    page.Store(RegDevicesTnaKey, "1#%$#");
    page.Store(RegDevicesNPrinter, "1#%$#");
    page.Store(RegDevicesTicket, "<CENTER>{name}#%$#");
    if (!page.Open()) {
        state.SkipWithError("the application page does not open");
        return;
    }
    TFMain& window = page.Window();
    window.Btn_WebSocketEvents_Start->click();
    if (!page.Server().Sim().WaitForRequest("POST", "/api/events/start", 10s)) {
        state.SkipWithError("the stream does not open");
        return;
    }
    const bool withKey = state.range(1) != 0;
    const int linesPerFrame = withKey ? 2 : 1;
    QStringList earlier;
    for (int i = 0; i < state.range(0); ++i)
        earlier << QString::fromStdString(Frame(i));
    const QString earlierText = earlier.join('\n');

    for (auto _ : state) {
        state.PauseTiming();
        window.M_WebSocketEvents->setPlainText(earlierText);
        const int expected = int(earlier.size()) + linesPerFrame * Frames;
        state.ResumeTiming();
        for (int i = 0; i < Frames; ++i)
            page.Server().Sim().PushRaw(Frame(i, withKey));
        if (!WaitUntil([&] { return window.M_WebSocketEvents->blockCount() >= expected; }, 60s)) {
            state.SkipWithError("the lines did not all arrive");
            return;
        }
    }
    state.counters["lines/s"] =
        benchmark::Counter(double(linesPerFrame) * Frames * double(state.iterations()), benchmark::Counter::kIsRate);
    window.Btn_WebSocketEvents_Pause->click();
}
BENCHMARK(BM_MonitorFrames)->ArgsProduct({{0, 10000, 100000}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
