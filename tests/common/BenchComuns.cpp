#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bs2api/BS2_API_CustomTypes.h"
#include "common/Comuns.h"
#include "common/Parameters.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TempRegistry.h"

namespace {

namespace fs = std::filesystem;

/// One ticket as a site would lay it out: header, the user's data, the time, and the cut.
const std::vector<std::string> Ticket = {
    "<CENTER>Canteen",     "<CENTER>Lunch ticket",    "",
    "<LEFT>Name:  {name}", "Id:    {user_id}",        "Group: {user_group}",
    "Mail:  {email}",      "Phone: {phone}",          "",
    "<RIGHT>{DATETIME}",   "<CENTER>Enjoy your meal", "<CUT>",
};

/// One ticket with a user, printed to a plain file that is replaced each time.
void BM_PrintTicket(benchmark::State& state)
{
    TTempRegistry store;
    const TTempFolder dir("tovrin-bench");
    const std::string printer = (dir.Path() / "ticket.prn").string();

    TUser user;
    user.SetUserId("542341360");
    user.SetName("Mar\u00eda Jos\u00e9 Garc\u00eda");
    user.SetEmail("maria.garcia@example.com");
    user.SetPhoneNumber("+34 600 000 000");
    user.UserGroup.SetName("Kitchen staff");
    for (auto _ : state) {
        TDM_Comuns::PrintTicket(user, printer, Ticket);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrintTicket);

} // namespace
