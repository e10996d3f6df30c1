#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/APIRegistry.h"
#include "common/Crypt.h"
#include "common/Parameters.h"
#include "platform/datetime/DateTime.h"
#include "platform/servicecontrol/ServiceControl.h"
#include "tests/platform/ServiceTestEnvironment.h"
#include "tests/support/SimulatorFixture.h"

/// One installation of the real Tovrin program for a test: a private store and run folder, the program
/// registered as Tovrin_Service from a folder of its own (a link to the built binary, so that its "logs"
/// folder is private too), the settings the settings program writes, and one printer that is a file. Every
/// service process started from it is killed when it goes, also after a failed assertion.
class TTovrinServiceRun
{
public:
    static constexpr const char* MappedDevice = "542341360";
    static constexpr const char* UnmappedDevice = "999";
    static constexpr const char* TnaKey = "1";

    TTovrinServiceRun()
    {
        InitParameters("Tickets", "Tickets Service - Biostar2", "V.1.1.1", "");
        std::filesystem::create_directories(ProgramFolder());
        std::filesystem::create_symlink(std::string(TOVRIN_BIN_DIR) + "/Tovrin", ProgramFile());
    }

    const std::filesystem::path& Dir() const { return FEnvironment.Dir(); }
    std::filesystem::path ProgramFolder() const { return Dir() / "bin"; }
    std::filesystem::path ProgramFile() const { return ProgramFolder() / "Tovrin"; }
    std::filesystem::path Printer() const { return Dir() / "printer.out"; }
    std::vector<int> Processes() const { return FEnvironment.Processes(); }

    /// Registers the service as the settings program does (sc create), from ProgramFile().
    void Register() const
    {
        TServiceConfig config;
        config.ServiceName = ServiceShortName;
        config.DisplayName = ServiceDisplayName;
        config.BinaryPathName = ProgramFile().string();
        config.StartType = SERVICE_AUTO_START;
        TServiceControlManager().CreateService(config);
    }

    /// The connection of `server` with the password encoded as the settings program stores it, a schedule whose
    /// next run is far off, the printer and one mapping row for MappedDevice and TnaKey with `ticket`.
    void WriteSettings(const std::string& host, const std::string& port, const std::string& ticket,
                       const std::string& password = TSimulatorServer::AdminPassword) const
    {
        TAPIRegistry reg(ConfigKey, true);
        reg.WriteString(RegBs2ApiProtocol, "http");
        reg.WriteString(RegBs2ApiIp, host);
        reg.WriteString(RegBs2ApiPort, port);
        reg.WriteString(RegBs2ApiUrl, "http://" + host + ":" + port + "/api/");
        reg.WriteString(RegBs2UserId, TSimulatorServer::AdminLogin);
        reg.WriteString(RegBs2Password, TCrypt::EncodePWDEx(password, PWDSecurityString(), 0, 5));
        const std::string component = ComponentWebSocketEventsRefresh;
        // One run a day, half a day from now: the only runs a test sees are the first and those it asks for,
        // whatever the time it runs at.
        constexpr int MinutesPerDay = 24 * 60;
        const TDateTimeParts now = Now().Decode();
        reg.WriteInteger(component + SuffixTimerPeriodicallyStartTime,
                         (now.Hour * 60 + now.Minute + MinutesPerDay / 2) % MinutesPerDay);
        reg.WriteInteger(component + SuffixTimerPeriodicallyRepetitions, MinutesPerDay);
        reg.WriteString(component + SuffixTimerPeriodicallyDescripcio, "Refresh Web Socket Events");
        reg.WriteString(RegPrinters, JoinList({Printer().string()}));
        reg.WriteString(RegDevices, JoinList({MappedDevice}));
        reg.WriteString(RegDevicesTnaKey, JoinList({TnaKey}));
        reg.WriteString(RegDevicesNPrinter, JoinList({"1"}));
        reg.WriteString(RegDevicesTicket, JoinList({ticket}));
    }

    void Start() const { TServiceControlManager().StartService(ServiceShortName); }
    TServiceStatus Control(std::uint32_t control) const
    {
        return TServiceControlManager().ControlService(ServiceShortName, control);
    }
    std::uint32_t State() const { return TServiceControlManager().QueryServiceStatus(ServiceShortName).CurrentState; }

    /// Today's log of the service.
    std::filesystem::path LogFile() const
    {
        return ProgramFolder() / "logs" / ("log_" + FormatDateTime("%Y%m%d", Today()) + ".log");
    }

    /// The texts of the log's lines, time stamps taken off.
    std::vector<std::string> LogTexts() const
    {
        std::vector<std::string> texts;
        for (std::string line : ReadLines(LogFile())) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            const auto stamp = line.find(" - ");
            texts.push_back(stamp == std::string::npos ? line : line.substr(stamp + 3));
        }
        return texts;
    }

    /// How many log lines hold `part`.
    std::size_t LogCount(const std::string& part) const
    {
        std::size_t count = 0;
        for (const auto& text : LogTexts()) {
            count += text.find(part) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    /// Waits until `count` log lines hold `part`.
    bool WaitForLog(const std::string& part, std::size_t count = 1,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(15000)) const
    {
        return WaitFor([&] { return LogCount(part) >= count; }, timeout);
    }

    std::string PrinterBytes() const
    {
        std::ifstream in(Printer(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    TServiceTestEnvironment FEnvironment;
};

/// An identification of `userId` at `device` with the run's T&A key.
inline TSimEvent EventOf(const std::string& device, const std::string& userId)
{
    TSimEvent event;
    event.DeviceId = device;
    event.UserId = userId;
    event.TnaKey = TTovrinServiceRun::TnaKey;
    return event;
}
