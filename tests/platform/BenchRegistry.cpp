// The settings store on the event-to-ticket path: each event opens the configuration key for reading and
// writing, reads the device lists and the printers, and closes it again.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/registry/Registry.h"
#include "tests/support/TempRegistry.h"

namespace {

constexpr const char* ConfKey = "\\SYSTEM\\CurrentControlSet\\Services\\Tovrin_CONF";
constexpr const char* Names[] = {"devices", "devices_tna_key", "devices_nprinter", "devices_ticket", "printers"};

/// A store holding the five lists, as the settings program leaves it.
void Fill()
{
    TRegistry writer(KEY_READ | KEY_WRITE);
    writer.OpenKey(ConfKey, true);
    for (const char* name : Names)
        writer.WriteString(name, std::string(name) + "-1|" + name + "-2|");
}

/// Open the key (creating it if missing, with write rights), read five texts, close.
void BM_RegistryOpenReadFive(benchmark::State& state)
{
    TTempRegistry store;
    Fill();
    for (auto _ : state) {
        TRegistry registry(KEY_READ | KEY_WRITE);
        if (!registry.OpenKey(ConfKey, true)) {
            state.SkipWithError("open failed");
            break;
        }
        for (const char* name : Names)
            benchmark::DoNotOptimize(registry.ReadString(name));
        registry.CloseKey();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegistryOpenReadFive);

/// Open the key, write one text, close: how the settings program saves a field.
void BM_RegistryOpenWriteOne(benchmark::State& state)
{
    TTempRegistry store;
    Fill();
    int counter = 0;
    for (auto _ : state) {
        TRegistry registry(KEY_READ | KEY_WRITE);
        if (!registry.OpenKey(ConfKey, true)) {
            state.SkipWithError("open failed");
            break;
        }
        registry.WriteString("last", std::to_string(++counter));
        registry.CloseKey();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegistryOpenWriteOne);

/// Reading alone, as a key opened with KEY_READ.
void BM_RegistryReadOnlyOpenReadFive(benchmark::State& state)
{
    TTempRegistry store;
    Fill();
    for (auto _ : state) {
        TRegistry registry(KEY_READ);
        if (!registry.OpenKeyReadOnly(ConfKey)) {
            state.SkipWithError("open failed");
            break;
        }
        for (const char* name : Names)
            benchmark::DoNotOptimize(registry.ReadString(name));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegistryReadOnlyOpenReadFive);

} // namespace
