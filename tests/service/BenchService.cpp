// Tickets through the running service: events per second, and the time from an event to its ticket beside the
// two REST round trips that every ticket costs (read the user, write the marker), all against one simulator in
// one run. The printer is a file; a ticket counts when the service has closed it (inotify) or logged it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "bs2api/BS2_API.h"
#include "bs2api/BS2_API_CustomTypes.h"
#include "common/Comuns.h"
#include "platform/fd/UniqueFd.h"
#include "tests/service/TovrinServiceRun.h"

namespace {

using namespace std::chrono_literals;

/// Sees each ticket the moment the service closes the printer file.
class TPrinterWatch
{
public:
    explicit TPrinterWatch(const std::filesystem::path& path) : FFd(::inotify_init1(IN_CLOEXEC))
    {
        std::ofstream(path).flush();
        if (!FFd.Valid() || ::inotify_add_watch(FFd.Get(), path.c_str(), IN_CLOSE_WRITE) < 0) {
            throw std::runtime_error("inotify failed");
        }
    }

    /// Waits for the next close after writing; false after `timeout`.
    bool WaitForTicket(std::chrono::milliseconds timeout = 10s) const
    {
        pollfd fd{FFd.Get(), POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(timeout.count())) != 1) {
            return false;
        }
        alignas(inotify_event) char buffer[4096];
        return ::read(FFd.Get(), buffer, sizeof(buffer)) > 0;
    }

private:
    TUniqueFd FFd;
};

/// The service, started once for the whole run, with its stream open.
struct TRunningService
{
    TRunningService()
    {
        Run.Register();
        Run.WriteSettings(Server.Host(), Server.Port(),
                          "<CENTER>TICKET\r\n{DATETIME}\r\n<LEFT>{name}\r\n{user_id} {email}\r\n{phone} "
                          "{user_group}\r\n<CUT>");
        Printer = std::make_unique<TPrinterWatch>(Run.Printer());
        Run.Start();
        if (!Run.WaitForLog("WebSocket Activated")) {
            throw std::runtime_error("the service did not connect");
        }
    }

    /// A user who has had no ticket today, made while the clock is paused.
    std::string FreshUser()
    {
        std::string id = std::to_string(++LastUser);
        Server.Sim().AddUser(R"({"user_id":")" + id + R"(","name":"User )" + id +
                             R"(","email":"u@example.com","phone":"555","user_group_id":{"id":"1","name":"All"}})");
        return id;
    }

    TSimEvent EventOf(const std::string& userId) const
    {
        TSimEvent event;
        event.DeviceId = TTovrinServiceRun::MappedDevice;
        event.TnaKey = TTovrinServiceRun::TnaKey;
        event.UserId = userId;
        return event;
    }

    TTovrinServiceRun Run;
    TSimulatorServer Server;
    std::unique_ptr<TPrinterWatch> Printer;
    std::size_t Printed = 0;
    int LastUser = 1000;
};

/// Nanoseconds of CPU that the service's processes have used so far, all their threads together.
double ServiceCpuNs(const TTovrinServiceRun& run)
{
    double total = 0;
    for (const int pid : run.Processes()) {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
            // The first field of schedstat is the time spent on a CPU.
            double ns = 0;
            std::ifstream(task.path() / "schedstat") >> ns;
            total += ns;
        }
    }
    return total;
}

TRunningService& Service()
{
    static TRunningService service;
    return service;
}

void EventToTicket(benchmark::State& state)
{
    TRunningService& service = Service();
    const double cpuBefore = ServiceCpuNs(service.Run);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string user = service.FreshUser();
        state.ResumeTiming();
        service.Server.Sim().PushEvent(service.EventOf(user));
        ++service.Printed;
        if (!service.Printer->WaitForTicket()) {
            state.SkipWithError("no ticket");
            break;
        }
    }
    // The service's own work per event, beside the time the event takes to become a ticket.
    state.counters["ServiceCpuMs"] = (ServiceCpuNs(service.Run) - cpuBefore) / 1e6 /
                                     static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}
BENCHMARK(EventToTicket)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

void EventsPerSecond(benchmark::State& state)
{
    TRunningService& service = Service();
    const auto batch = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::string> users;
        for (std::size_t i = 0; i < batch; ++i) {
            users.push_back(service.FreshUser());
        }
        state.ResumeTiming();
        for (const auto& user : users) {
            service.Server.Sim().PushEvent(service.EventOf(user));
        }
        service.Printed += batch;
        if (!service.Run.WaitForLog("Ticket on printer", service.Printed, 120s)) {
            state.SkipWithError("tickets missing");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}
BENCHMARK(EventsPerSecond)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

/// The same simulator, reached by a client module of this process.
TDM_BS2API& Client()
{
    static TDM_BS2API client;
    static const bool signedIn = [] {
        TResponse response;
        client.Login(response, Service().Server.BaseUrl(), TSimulatorServer::AdminLogin,
                     TSimulatorServer::AdminPassword);
        return true;
    }();
    (void)signedIn;
    return client;
}

void ReadUserRoundTrip(benchmark::State& state)
{
    const std::string user = Service().FreshUser();
    for (auto _ : state) {
        TUser usr;
        TResponse response;
        Client().getUser(response, usr, user);
        benchmark::DoNotOptimize(usr.UserId());
    }
}
BENCHMARK(ReadUserRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(500);

void WriteMarkerRoundTrip(benchmark::State& state)
{
    const std::string user = Service().FreshUser();
    const std::string marker = DateTimeToRequestText(Today());
    for (auto _ : state) {
        TResponse response;
        Client().putUser(response, user, "start_datetime", marker);
    }
}
BENCHMARK(WriteMarkerRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(500);

/// The device lookup every event makes in the settings store, for comparison with the round trips.
void DeviceLookup(benchmark::State& state)
{
    Service();
    for (auto _ : state) {
        std::string printer;
        std::string ticket;
        benchmark::DoNotOptimize(
            TDM_Comuns::ValidEvent(TTovrinServiceRun::MappedDevice, TTovrinServiceRun::TnaKey, printer, ticket));
    }
}
BENCHMARK(DeviceLookup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(500);

} // namespace
