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
class UServiceRefresh : public testing::TestWithParam<TProtocolCase>
{
protected:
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
    std::unique_ptr<TSimulatorServer> FServer = std::make_unique<TSimulatorServer>(GetParam().TlsServer);
    std::unique_ptr<TScopedCaTrust> FTrust;
    TKestrune_Service FService;
    std::unique_ptr<TDM_BS2API> FApi;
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

} // namespace
