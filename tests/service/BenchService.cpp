// Tickets through the running service: events per second, and the time from an event to its ticket beside the
// two REST round trips that every ticket costs (read the user, write the marker), all against one simulator in
// one run. The printer is a named pipe read by this process, so a ticket counts when the service has closed it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bs2api/BS2_API.h"
#include "bs2api/BS2_API_CustomTypes.h"
#include "tests/service/TovrinServiceRun.h"

namespace {

using namespace std::chrono_literals;

/// Reads whole tickets from the printer pipe and counts them.
class TPipePrinter
{
public:
    explicit TPipePrinter(const std::filesystem::path& path) : FPath(path)
    {
        if (::mkfifo(path.c_str(), 0600) != 0) {
            throw std::runtime_error("mkfifo failed");
        }
        FReader = std::thread([this] { Read(); });
    }

    ~TPipePrinter()
    {
        FStop = true;
        // Unblocks a reader waiting in open() for the next ticket.
        const int fd = ::open(FPath.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
        }
        FReader.join();
    }

    std::size_t Printed() const { return FPrinted; }

    bool WaitFor(std::size_t printed, std::chrono::milliseconds timeout = 30s)
    {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, timeout, [&] { return FPrinted >= printed; });
    }

private:
    void Read()
    {
        while (!FStop) {
            const int fd = ::open(FPath.c_str(), O_RDONLY);
            if (fd < 0) {
                return;
            }
            char buffer[4096];
            std::size_t bytes = 0;
            for (ssize_t got; (got = ::read(fd, buffer, sizeof(buffer))) > 0;) {
                bytes += static_cast<std::size_t>(got);
            }
            ::close(fd);
            if (bytes > 0) {
                std::lock_guard lock(FLock);
                ++FPrinted;
                FChanged.notify_all();
            }
        }
    }

    std::filesystem::path FPath;
    std::atomic<bool> FStop{false};
    std::atomic<std::size_t> FPrinted{0};
    std::mutex FLock;
    std::condition_variable FChanged;
    std::thread FReader;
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
        Printer = std::make_unique<TPipePrinter>(Run.Printer());
        Run.Start();
        if (!Run.WaitForLog("WebSocket Activated")) {
            throw std::runtime_error("the service did not connect");
        }
    }

    /// A user who has had no ticket today, made while the clock is paused.
    std::string FreshUser()
    {
        const std::string id = std::to_string(++LastUser);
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
    std::unique_ptr<TPipePrinter> Printer;
    int LastUser = 1000;
};

TRunningService& Service()
{
    static TRunningService service;
    return service;
}

void EventToTicket(benchmark::State& state)
{
    TRunningService& service = Service();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string user = service.FreshUser();
        const std::size_t printed = service.Printer->Printed();
        state.ResumeTiming();
        service.Server.Sim().PushEvent(service.EventOf(user));
        if (!service.Printer->WaitFor(printed + 1)) {
            state.SkipWithError("no ticket");
            break;
        }
    }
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
        const std::size_t printed = service.Printer->Printed();
        state.ResumeTiming();
        for (const auto& user : users) {
            service.Server.Sim().PushEvent(service.EventOf(user));
        }
        if (!service.Printer->WaitFor(printed + batch, 120s)) {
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

} // namespace
