/*
 * Times the settings window from construction through the sign-in with a stored connection until
 * it is exposed on screen, against an in-process simulator. The store is filled once before the
 * loop, and each pass builds and destroys its own window inside the timed part.
 */
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <benchmark/benchmark.h>

#include "common/APIRegistry.h"
#include "common/Crypt.h"
#include "common/Parameters.h"
#include "settings/AppConfig.h"
#include "settings/Main.h"
#include "tests/support/SimulatorFixture.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/gui/ApplicationPage.h"

namespace {

// From making the window (its start-up signs in with the stored connection) to the window shown.
void BM_StartUpToShownWindow(benchmark::State& state)
{
    BenchApplication();
    TTempRegistry store;
    TSimulatorServer server;
    InitParameters("Tickets", "Tickets Service - Biostar2", "V.1.1.1", ">> Tickets Service >>");
    TAPIRegistry::SetString(ConfigKey, RegBs2ApiProtocol, "http");
    TAPIRegistry::SetString(ConfigKey, RegBs2ApiIp, server.Host());
    TAPIRegistry::SetString(ConfigKey, RegBs2ApiPort, server.Port());
    TAPIRegistry::SetString(ConfigKey, RegBs2UserId, TSimulatorServer::AdminLogin);
    TAPIRegistry::SetString(ConfigKey, RegBs2Password,
                            TCrypt::EncodePWDEx(TSimulatorServer::AdminPassword, PWDSecurityString(), 0, 5));
    for (auto _ : state) {
        TFMain window;
        window.show();
        // The enabled button proves that the sign-in worked; otherwise a quick failure would be
        // timed as a fast start.
        if (!QTest::qWaitForWindowExposed(&window) || !window.FAppConfig->Btn_AccesAplicacio->isEnabled()) {
            state.SkipWithError("the window did not start signed in");
            break;
        }
    }
}
// Real time is used because waiting for the server and the screen costs little CPU time.
BENCHMARK(BM_StartUpToShownWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
