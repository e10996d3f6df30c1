#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/service/TovrinServiceRun.h"
#include "tests/support/StoreCheck.h"

using ::testing::IsEmpty;

namespace {

using namespace std::chrono_literals;

constexpr const char* AddedDevice = "777";

TProgramRun Program(const std::string& name, const std::vector<std::string>& args)
{
    return RunProgram(std::string(TOVRIN_BIN_DIR) + "/" + name, args);
}

TProgramRun RegAdd(const std::string& name, const std::string& data)
{
    // ConfigKey is known once the program's parameters are set.
    return Program("reg", {"add", std::string("HKLM") + ServicesKeyPath + ConfigKey, "/v", name, "/d", data, "/f"});
}

std::string TicketLine(const std::string& device, const std::string& name, const TTovrinServiceRun& run)
{
    return device + " - " + TTovrinServiceRun::TnaKey + "(User: " + name +
           ") -> Ticket on printer: " + run.Printer().string();
}

/// The running service and other programs using the store at the same time, as on a site: the administrator's
/// `reg` and `sc` beside the service's own reads.
class ServiceSharedStore : public ::testing::Test
{
protected:
    ServiceSharedStore()
    {
        FRun.Register();
        FRun.WriteSettings(FServer->Host(), FServer->Port(), "<CENTER>{name}\r\n<CUT>");
    }

    void StartConnected()
    {
        FRun.Start();
        ASSERT_TRUE(FRun.WaitForLog("END #1")) << ::testing::PrintToString(FRun.LogTexts());
        ASSERT_EQ(FRun.LogCount("WebSocket Activated"), 1u) << ::testing::PrintToString(FRun.LogTexts());
    }

    void StopWithSc()
    {
        const TProgramRun stop = Program("sc", {"stop", ServiceShortName});
        ASSERT_EQ(stop.ExitCode, 0) << stop.Out << stop.Err;
        ASSERT_TRUE(WaitFor([&] { return FRun.State() == SERVICE_STOPPED; }, 15s));
    }

    TBs2Simulator& Sim() { return FServer->Sim(); }

    TTovrinServiceRun FRun;
    std::unique_ptr<TSimulatorServer> FServer = std::make_unique<TSimulatorServer>();
};

// A mapping added with `reg` while the service runs takes effect at the next event, and neither the service's
// reads nor its stop take the other program's writes back out of the store.
TEST_F(ServiceSharedStore, MappingAddedFromOutsideTakesEffectAndStays)
{
    Sim().AddUser(R"({"user_id":"42","name":"Ann Example"})");
    Sim().AddUser(R"({"user_id":"43","name":"Bob Example"})");
    StartConnected();
    const std::vector<int> service = FRun.Processes();
    ASSERT_EQ(service.size(), 1u);
    Sim().PushEvent(EventOf(AddedDevice, "42"));
    ASSERT_TRUE(FRun.WaitForLog(" -> Invalid Event for Ticket")) << ::testing::PrintToString(FRun.LogTexts());

    const std::vector<std::pair<std::string, std::string>> outside = {
        {RegDevices, JoinList({TTovrinServiceRun::MappedDevice, AddedDevice})},
        {RegDevicesTnaKey, JoinList({TTovrinServiceRun::TnaKey, TTovrinServiceRun::TnaKey})},
        {RegDevicesNPrinter, JoinList({"1", "1"})},
        {RegDevicesTicket, JoinList({"<CENTER>{name}\r\n<CUT>", "{name} at the side door\r\n<CUT>"})},
        {"AddedFromOutside", "kept"},
    };
    for (const auto& [name, data] : outside) {
        const TProgramRun add = RegAdd(name, data);
        ASSERT_EQ(add.ExitCode, 0) << add.Err;
    }
    EXPECT_THAT(DeletedStoreFilesHeldBy(service.front(), TRegistry::StorePath()), IsEmpty());

    Sim().PushEvent(EventOf(AddedDevice, "43"));
    ASSERT_TRUE(FRun.WaitForLog(TicketLine(AddedDevice, "Bob Example", FRun)))
        << ::testing::PrintToString(FRun.LogTexts());
    EXPECT_EQ(FRun.PrinterBytes(), "Bob Example at the side door\r\n" + std::string("\n\x1d\x56\x42\0", 5));
    EXPECT_THAT(DeletedStoreFilesHeldBy(service.front(), TRegistry::StorePath()), IsEmpty());

    StopWithSc();
    for (const auto& [name, data] : outside)
        EXPECT_EQ(TAPIRegistry::GetString(ConfigKey, name), data) << name;
    EXPECT_EQ(StoreIntegrity(TRegistry::StorePath()), "ok");
    EXPECT_EQ(FRun.LogCount("ERROR"), 0u) << ::testing::PrintToString(FRun.LogTexts());
}

// Several programs writing at once while events arrive: a writer never keeps the service from reading its
// settings (WAL), so every event is handled, and every value written is there afterwards.
TEST_F(ServiceSharedStore, WritersBesideTheServiceKeepNoEventOutAndLoseNothing)
{
    constexpr int People = 400;
    constexpr int Writers = 3;
    constexpr int WritesEach = 60;
    for (int i = 0; i < People; ++i)
        Sim().AddUser(R"({"user_id":")" + std::to_string(100 + i) + R"(","name":"Person )" + std::to_string(i) +
                      R"("})");
    StartConnected();
    const std::vector<int> service = FRun.Processes();
    ASSERT_EQ(service.size(), 1u);

    std::atomic<int> failedWrites{0};
    std::atomic<int> running{Writers};
    std::vector<std::thread> writers;
    for (int w = 0; w < Writers; ++w) {
        writers.emplace_back([w, &failedWrites, &running] {
            for (int i = 0; i < WritesEach; ++i) {
                if (RegAdd("load-" + std::to_string(w) + "-" + std::to_string(i), std::to_string(i)).ExitCode != 0)
                    ++failedWrites;
            }
            --running;
        });
    }
    // Events arrive for as long as the writers write.
    std::size_t pushed = 0;
    while (running > 0 && pushed < People) {
        Sim().PushEvent(EventOf(TTovrinServiceRun::MappedDevice, std::to_string(100 + pushed)));
        ++pushed;
        std::this_thread::sleep_for(10ms);
    }
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(failedWrites.load(), 0);
    EXPECT_TRUE(FRun.WaitForLog(") -> Ticket on printer: ", pushed, 30s)) << ::testing::PrintToString(FRun.LogTexts());
    EXPECT_EQ(FRun.LogCount("ERROR"), 0u) << ::testing::PrintToString(FRun.LogTexts());
    EXPECT_THAT(DeletedStoreFilesHeldBy(service.front(), TRegistry::StorePath()), IsEmpty());

    StopWithSc();
    TAPIRegistry reg(ConfigKey, false);
    int found = 0;
    for (int w = 0; w < Writers; ++w) {
        for (int i = 0; i < WritesEach; ++i)
            found += reg.ReadString("load-" + std::to_string(w) + "-" + std::to_string(i)) == std::to_string(i);
    }
    EXPECT_EQ(found, Writers * WritesEach);
    EXPECT_EQ(StoreIntegrity(TRegistry::StorePath()), "ok");
}

} // namespace
