#include "service/UService.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bs2api/BS2_API.h"
#include "common/APIRegistry.h"
#include "common/Crypt.h"
#include "common/Parameters.h"
#include "platform/eventloop/EventLoop.h"
#include "service/AppServiceLog.h"
#include "tests/platform/ServiceTestEnvironment.h"
#include "tests/support/FakeClock.h"
#include "tests/support/SimulatorFixture.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

struct TProtocolCase
{
    const char* Name;
    bool TlsServer;
    std::string Protocol; // "bs2-api-protocol" as stored
    bool StreamOpens;
    std::string Failure; // the start of the error line when the stream does not open
};

void PrintTo(const TProtocolCase& c, std::ostream* os)
{
    *os << c.Name;
}

/// The service module in this process, its refresh run by hand against an in-process simulator (over TLS or
/// not), with the test's loop standing in for the main thread's.
class UServiceInProcess : public testing::Test
{
protected:
    explicit UServiceInProcess(bool tlsServer = false) : FServer(std::make_unique<TSimulatorServer>(tlsServer)) {}

    void SetUp() override
    {
        LogPattern = (FDir / "log_%s.log").string();
        if (FServer->CA() != nullptr) {
            FTrust = std::make_unique<TScopedCaTrust>(FServer->CA()->CaFile());
        }
        FApi = std::make_unique<TDM_BS2API>();
        DM_BS2API = FApi.get();
    }
    void TearDown() override
    {
        // The client module goes first: its reader thread calls into the service.
        FApi.reset();
        DM_BS2API = nullptr;
        LogPattern.clear();
    }

    /// The connection as the settings program stores it, but for the protocol value.
    void WriteConnection(const std::string& protocol) const
    {
        TAPIRegistry reg(ConfigKey, true);
        reg.WriteString(RegBs2ApiProtocol, protocol);
        reg.WriteString(RegBs2ApiIp, FServer->Host());
        reg.WriteString(RegBs2ApiPort, FServer->Port());
        reg.WriteString(RegBs2ApiUrl, FServer->BaseUrl());
        reg.WriteString(RegBs2UserId, TSimulatorServer::AdminLogin);
        reg.WriteString(RegBs2Password,
                        TCrypt::EncodePWDEx(TSimulatorServer::AdminPassword, PWDSecurityString(), 0, 5));
    }

    /// The log's texts, time stamps taken off.
    std::vector<std::string> LogTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& entry : fs::directory_iterator(FDir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            for (std::string line; std::getline(in, line);) {
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                const auto stamp = line.find(" - ");
                texts.push_back(stamp == std::string::npos ? line : line.substr(stamp + 3));
            }
        }
        return texts;
    }

    /// Waits until `count` log lines hold `part`.
    bool WaitForLog(const std::string& part, std::size_t count = 1) const
    {
        return WaitFor([&] {
            std::size_t found = 0;
            for (const auto& text : LogTexts()) {
                found += text.find(part) != std::string::npos ? 1 : 0;
            }
            return found >= count;
        });
    }

    /// Runs the work posted to the test's loop so far, such as arming the replay timer.
    void RunPosted()
    {
        FLoop.Post([this] { FLoop.Quit(); });
        FLoop.Run();
    }

    TTempRegistry FStore;
    TEventLoop FLoop;
    TTempFolder FTemp{"tovrin-uservice"};
    const fs::path FDir = FTemp.Path();
    std::unique_ptr<TSimulatorServer> FServer;
    std::unique_ptr<TScopedCaTrust> FTrust;
    TKestrune_Service FService;
    std::unique_ptr<TDM_BS2API> FApi;
};

class UServiceRefresh : public UServiceInProcess, public testing::WithParamInterface<TProtocolCase>
{
protected:
    UServiceRefresh() : UServiceInProcess(GetParam().TlsServer) {}
};

// The sign-in always uses the stored URL; only the exact text "https" makes the stream wss.
TEST_P(UServiceRefresh, StreamIsSecureExactlyForLowerCaseHttps)
{
    const TProtocolCase& c = GetParam();
    WriteConnection(c.Protocol);

    FService.TimerRefreshSocket();
    RunPosted();

    const std::vector<std::string> texts = LogTexts();
    ASSERT_EQ(texts.size(), 4u) << testing::PrintToString(texts);
    EXPECT_EQ(texts[0], "START #1");
    EXPECT_EQ(texts[1], "Login: OK");
    if (c.StreamOpens) {
        EXPECT_EQ(texts[2], "WebSocket Activated");
    } else {
        EXPECT_EQ(texts[2].substr(0, c.Failure.size()), c.Failure);
    }
    EXPECT_EQ(texts[3], "END #1");
    EXPECT_EQ(FServer->Sim().OpenStreams(), c.StreamOpens ? 1u : 0u);
    EXPECT_EQ(FService.TimerRefreshSocket_Replay.Enabled(), !c.StreamOpens);
}

INSTANTIATE_TEST_SUITE_P(Cases, UServiceRefresh,
                         testing::Values(TProtocolCase{"LowerCaseOverTlsOpensWss", true, "https", true, ""},
                                         // Signed in over https, but the stream is tried as ws: the TLS port answers no
                                         // WebSocket handshake. Slow: the handshake runs into its time-out.
                                         TProtocolCase{"UpperCaseOverTlsTriesWs", true, "HTTPS", false,
                                                       "--> ERROR: TimerRefreshSocket: WebSocket handshake failed"},
                                         TProtocolCase{"UpperCaseOverPlainOpensWs", false, "HTTPS", true, ""},
                                         TProtocolCase{"MixedCaseOverPlainOpensWs", false, "Https", true, ""},
                                         TProtocolCase{"EmptyOverPlainOpensWs", false, "", true, ""},
                                         TProtocolCase{"LowerCaseOverPlainTriesWss", false, "https", false,
                                                       "--> ERROR: TimerRefreshSocket: TLS handshake failed"}),
                         [](const testing::TestParamInfo<TProtocolCase>& param) {
                             return std::string(param.param.Name);
                         });

TSimEvent EventOf(const std::string& device, const std::string& userId)
{
    TSimEvent event;
    event.DeviceId = device;
    event.UserId = userId;
    event.TnaKey = "1";
    return event;
}

class UServiceEvents : public UServiceInProcess
{
protected:
    /// One mapping row for device 7 and key 1, printing "{name}" to a file.
    void WriteMapping() const
    {
        TAPIRegistry reg(ConfigKey, true);
        reg.WriteString(RegPrinters, JoinList({Printer().string()}));
        reg.WriteString(RegDevices, JoinList({"7"}));
        reg.WriteString(RegDevicesTnaKey, JoinList({"1"}));
        reg.WriteString(RegDevicesNPrinter, JoinList({"1"}));
        reg.WriteString(RegDevicesTicket, JoinList({"{name}"}));
    }

    fs::path Printer() const { return FDir / "printer.out"; }
};

// The server's "start_datetime" is the only memory of the day's ticket: a marker of yesterday prints again,
// and the first event after midnight prints although one printed a second before.
TEST_F(UServiceEvents, OneTicketADayAcrossAChangeOfDay)
{
    TFakeClock clock(TDateTime::Encode(2024, 3, 5, 23, 59, 58));
    FServer->Sim().AddUser(R"({"user_id":"42","name":"Ann"})");
    FServer->Sim().AddUser(R"({"user_id":"43","name":"Bob","start_datetime":"2024-03-04T00:00:00.000Z"})");
    WriteConnection("http");
    WriteMapping();
    FService.TimerRefreshSocket();
    ASSERT_TRUE(WaitForLog("WebSocket Activated")) << testing::PrintToString(LogTexts());

    const std::string printed = ") -> Ticket on printer: " + Printer().string();
    const std::string refused = ") -> NO Ticket (only one ticket a day)";
    FServer->Sim().PushEvent(EventOf("7", "43"));
    ASSERT_TRUE(WaitForLog("7 - 1(User: Bob" + printed));
    FServer->Sim().PushEvent(EventOf("7", "42"));
    ASSERT_TRUE(WaitForLog("7 - 1(User: Ann" + printed));
    FServer->Sim().PushEvent(EventOf("7", "42"));
    ASSERT_TRUE(WaitForLog("7 - 1(User: Ann" + refused));

    clock.Set(TDateTime::Encode(2024, 3, 6, 0, 0, 0));
    FServer->Sim().PushEvent(EventOf("7", "42"));
    ASSERT_TRUE(WaitForLog("7 - 1(User: Ann" + printed, 2)) << testing::PrintToString(LogTexts());
    FServer->Sim().PushEvent(EventOf("7", "43"));
    ASSERT_TRUE(WaitForLog("7 - 1(User: Bob" + printed, 2)) << testing::PrintToString(LogTexts());
    FServer->Sim().PushEvent(EventOf("7", "42"));
    ASSERT_TRUE(WaitForLog("7 - 1(User: Ann" + refused, 2));
    EXPECT_NE(FServer->Sim().User("42").value_or("").find(R"("start_datetime":"2024-03-06T00:00:00)"),
              std::string::npos)
        << FServer->Sim().User("42").value_or("");
}

// A settings key that cannot be opened ends the run after its first line, and no retry is armed: the caller,
// the template's timer, handles the error.
TEST_F(UServiceEvents, SettingsKeyThatCannotBeOpenedEndsTheRunAtItsStart)
{
    WriteConnection("http");
    FService.TimerRefreshSocket();
    ASSERT_TRUE(WaitForLog("END #1")) << testing::PrintToString(LogTexts());
    const std::size_t linesBefore = LogTexts().size();
    const std::size_t requestsBefore = FServer->Sim().Requests().size();

    // A store below a plain file can be neither opened nor made.
    const fs::path blocker = fs::path(FStore.Folder()) / "file";
    std::ofstream(blocker) << "in the way";
    const std::string store = std::getenv("TOVRIN_REGISTRY");
    ::setenv("TOVRIN_REGISTRY", (blocker / "registry.db").c_str(), 1);
    EXPECT_ANY_THROW(FService.TimerRefreshSocket());
    ::setenv("TOVRIN_REGISTRY", store.c_str(), 1);
    RunPosted();
    const std::vector<std::string> texts = LogTexts();
    EXPECT_EQ(std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(linesBefore), texts.end()),
              std::vector<std::string>{"START #2"});
    EXPECT_FALSE(FService.TimerRefreshSocket_Replay.Enabled());
    EXPECT_EQ(FServer->Sim().Requests().size(), requestsBefore);
}

} // namespace
