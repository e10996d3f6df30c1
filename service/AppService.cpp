#include "service/AppService.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "common/APIRegistry.h"
#include "common/Crypt.h"
#include "common/Parameters.h"
#include "platform/datetime/DateTime.h"
#include "platform/error/PlainError.h"
#include "platform/serviceapplication/ServiceApplication.h"

namespace {

constexpr int MinutesPerDay = 1440;
constexpr std::uint32_t TickInterval = 60000;
constexpr std::int64_t MillisecondsPerSecond = 1000;
constexpr std::int64_t MillisecondsPerMinute = 60000;
// Between two checks of a REST server when no interval is stored.
constexpr std::uint32_t XDataDefaultInterval = 600000;
// Until the next run of a repeated job that has no usable frequency.
constexpr std::uint32_t RepeatedRetryInterval = 60000;
// Until a tick whose settings key did not open tries again.
constexpr std::uint32_t StoreRetryInterval = 60000;

std::string NextRunLine(const std::string& tagName, int day, int minutSeguent)
{
    char when[48];
    std::snprintf(when, sizeof when, "\" day %.2d at %.2d:%.2d", day, minutSeguent / 60, minutSeguent % 60);
    return "Next \"" + tagName + when;
}

/// Offset from the start minute of the next run after a run at `nowMin`, as a multiple of `rep`; 1440 when no
/// multiple up to a day is late enough, which puts the next run at the start minute of the next day.
int NextOffset(int nowMin, int st, int rep)
{
    const int e = nowMin - st + 1;
    // A run more than a minute before the start minute waits for the start minute of the same day: skipping to
    // the next day would leave the job undone for a whole day.
    if (e < 0) {
        return 0;
    }
    // The settings program never stores less than 1; anything smaller would find no next run.
    if (rep < 1) {
        rep = 1;
    }
    for (int g = rep; g <= MinutesPerDay; g += rep) {
        if (g >= e) {
            return g;
        }
    }
    return MinutesPerDay;
}

/// `count` times `unit` milliseconds, computed in 64 bits; none unless it is a positive interval the timer can
/// hold (an interval of 0 would stop the timer for good).
std::optional<std::uint32_t> IntervalOf(std::int64_t count, std::int64_t unit)
{
    const std::int64_t milliseconds = count * unit;
    if (milliseconds <= 0 || milliseconds > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(milliseconds);
}

/// The delay before a job's first tick.
std::uint32_t InitialDelay(const std::string& nom, int iniciar_seg)
{
    // At once: an interval of 0 would never tick.
    if (iniciar_seg == 0) {
        return 1;
    }
    const auto interval = IntervalOf(iniciar_seg, MillisecondsPerSecond);
    if (!interval) {
        throw std::runtime_error("Invalid initial delay of \"" + nom + "\": " + std::to_string(iniciar_seg) + " s");
    }
    return *interval;
}

/// A text value for a log line: empty when missing or of another type (a number stored by hand), so that no log
/// line can fail on it.
std::string LogText(TAPIRegistry& reg, const std::string& valueName)
{
    return reg.GetDataType(valueName) == TRegDataType::rdString ? reg.ReadString(valueName) : std::string();
}

} // namespace

TTimerAppService::TTimerAppService(const std::string& nom) : TagName(nom) {}

TXDataAppService::TXDataAppService(TService* AOwner, const std::string& nom)
    : TagName(nom), XData(std::make_unique<TDM_XData>(AOwner))
{
}

TAppService::TAppService(TService* tOwner) : AOwner(tOwner)
{
    WithPlainErrors([&] {
        TAPIRegistry reg(ServiceShortName, true);
        reg.WriteString(RegDescription, ApplicationDescription + " - " + ApplicationVersion);

        // The command line under which the service is registered; a path with blanks comes in double quotes.
        std::string path = reg.ReadString(RegImagePath);
        if (path.empty()) {
            throw std::runtime_error("\"" + std::string(RegImagePath) + "\" of " + ServiceShortName +
                                     " is missing or empty");
        }
        if (path.front() == '"') {
            path.erase(0, 1);
        }
        if (!path.empty() && path.back() == '"') {
            path.pop_back();
        }
        pathServei = path.substr(0, path.rfind('/') + 1);

        std::filesystem::create_directories(pathServei + "logs");
        LogPattern = pathServei + "logs/" + "log_%s.log";
        reg.CloseKey();

        WriteLog(ProgramName + ": Start - " + ApplicationVersion + "\r\n");
    });
}

TAppService::~TAppService() = default;

void TAppService::AfterInstall()
{
    TAPIRegistry reg(ServiceShortName, true);
    reg.WriteString(RegDescription, ProgramName + " - PRE-INSTAL");
    reg.CloseKey();
}

void TAppService::TimerPeriodically_Afegir(const std::string& nom, TEventExecute procedure_to_execute, int iniciar_seg,
                                           bool force_on_start_service)
{
    Timer_control.push_back(std::make_unique<TTimerAppService>(nom));
    TTimerAppService& timer = *Timer_control.back();
    timer.SetEnabled(false);
    timer.TagName = nom;
    timer.SetOnTimer([this, &timer] { TimerPeriodically_OnTimer(timer); });
    timer.OnTimerExecute = std::move(procedure_to_execute);
    timer.SetInterval(static_cast<std::uint32_t>(iniciar_seg) * 1000);

    {
        TAPIRegistry reg(ConfigKey, true);
        const std::string dayName = nom + SuffixTimerPeriodicallyDay;
        if (force_on_start_service) {
            timer.MinutSeguent = 0;
            reg.WriteInteger(dayName, Today().Day());
            reg.CloseKey();
        } else {
            timer.MinutSeguent = reg.ReadInteger(nom + SuffixTimerPeriodicallyStartTime);
            try {
                reg.ReadInteger(dayName);
            } catch (const std::exception&) {
                reg.WriteInteger(dayName, Today().Day());
            }
            WriteLog(NextRunLine(timer.TagName, reg.ReadInteger(dayName), timer.MinutSeguent));
        }
    }
    timer.SetEnabled(true);
}

void TAppService::TimerPeriodically_OnTimer(TTimerAppService& timer)
{
    timer.SetEnabled(false);
    timer.SetInterval(TickInterval);

    const std::unique_ptr<TAPIRegistry> key = OpenTickKey(timer);
    if (!key)
        return;
    TAPIRegistry& reg = *key;
    const std::string& name = timer.TagName;
    // Read afresh for every text, so that a description stored meanwhile shows at once.
    const std::string descriptionName = name + SuffixTimerPeriodicallyDescripcio;
    const auto description = [&] { return LogText(reg, descriptionName); };
    const auto day = [&] { return reg.ReadInteger(name + SuffixTimerPeriodicallyDay); };

    try {
        int rep = 0;
        int st = 0;
        try {
            rep = reg.ReadInteger(name + SuffixTimerPeriodicallyRepetitions);
            st = reg.ReadInteger(name + SuffixTimerPeriodicallyStartTime);
        } catch (const std::exception& e) {
            throw std::runtime_error(ServiceShortName + ": \"" + description() + "\" NOT ready (" + e.what() +
                                     ").\r\n  --> Execute \"" + ProgramName + "_Settings\" to finish installation");
        }

        // One reading of the clock for the whole tick: a job that runs past midnight must not move the next run
        // a day further.
        const TDateTime now = Now();
        const TDateTimeParts parts = now.Decode();
        const int nowMin = parts.Hour * 60 + parts.Minute;
        const int today = parts.Day;
        const TDateTime tomorrow(now.Value() + 1);
        const bool lastDayOfMonth = tomorrow.Day() == 1;

        const bool skip =
            today < day() || (lastDayOfMonth && day() != today) || (today == day() && nowMin < timer.MinutSeguent);
        if (!skip) {
            WriteLog("************** " + description() + " ****************");
            if (timer.OnTimerExecute) {
                timer.OnTimerExecute();
            }

            const int m = NextOffset(nowMin, st, rep);
            reg.WriteInteger(name + SuffixTimerPeriodicallyDay, m + st < MinutesPerDay ? today : tomorrow.Day());
            timer.MinutSeguent = (m + st) % MinutesPerDay;

            WriteLog(NextRunLine(name, day(), timer.MinutSeguent));
            WriteLog("************ END. \"" + description() + "\" *************\r\n");
        }
    } catch (const std::exception& e) {
        LogJobError(reg, descriptionName, e.what());
    }
    // Whatever happened above, the schedule goes on: a log that could not be written (a full disk) must not
    // silence the service until it is restarted.
    timer.SetEnabled(true);
}

std::unique_ptr<TAPIRegistry> TAppService::OpenTickKey(TTimer& timer) const
{
    try {
        return std::make_unique<TAPIRegistry>(ConfigKey, true);
    } catch (const std::exception& e) {
        // Without the key there is no description to name.
        LogOrReport(ServiceShortName + ": \"\" ERROR: " + e.what() + "\r\n");
        timer.SetInterval(StoreRetryInterval);
        timer.SetEnabled(true);
        return nullptr;
    }
}

void TAppService::LogJobError(TAPIRegistry& reg, const std::string& descriptionName, const std::string& message) const
{
    std::string description;
    try {
        description = LogText(reg, descriptionName);
    } catch (const std::exception&) {
        // The store failing now too: the line goes out without the description.
    }
    LogOrReport(ServiceShortName + ": \"" + description + "\" ERROR: " + message + "\r\n");
}

void TAppService::LogOrReport(const std::string& text) const
{
    if (const std::optional<std::string> failure = WriteLog(text)) {
        std::string line = text;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
            line.pop_back();
        }
        const std::string report = line + " (not in the daily log: " + *failure + ")";
        if (AOwner != nullptr) {
            AOwner->LogMessage(report);
        } else {
            std::fprintf(stderr, "%s\n", report.c_str());
        }
    }
}

void TAppService::XData_Afegir(const std::string& nom, int iniciar_seg)
{
    try {
        const std::uint32_t delay = InitialDelay(nom, iniciar_seg);
        XData_control.push_back(std::make_unique<TXDataAppService>(AOwner, nom));
        TXDataAppService& timer = *XData_control.back();
        timer.SetInterval(delay);
        timer.TagName = nom;
        timer.SetEnabled(true);
        timer.SetOnTimer([this, &timer] { XData_OnTimer(timer); });
    } catch (const std::exception& e) {
        throw std::runtime_error(e.what());
    }
}

void TAppService::XData_OnTimer(TXDataAppService& timer)
{
    timer.SetEnabled(false);
    const std::unique_ptr<TAPIRegistry> key = OpenTickKey(timer);
    if (!key)
        return;
    TAPIRegistry& reg = *key;
    const std::string& name = timer.TagName;
    const auto value = [&](const char* suffix) { return reg.ReadString(name + suffix); };
    const std::string descriptionName = name + SuffixXDataDescripcio;
    std::uint32_t interval = XDataDefaultInterval;

    try {
        try {
            // A stored 0, negative or overflowing interval counts as none stored.
            interval = IntervalOf(reg.ReadInteger(name + SuffixXDataControlIntervalSeg), MillisecondsPerSecond)
                           .value_or(XDataDefaultInterval);
        } catch (const ERegistryException&) {
        }
        const std::string password = TCrypt::DecodePWDEx(value(SuffixXDataDatabasePassword), PWDSecurityString());
        if (timer.XData->StartServer(value(SuffixXDataIp), value(SuffixXDataPort), value(SuffixXDataUrl),
                                     value(SuffixXDataDatabaseType), value(SuffixXDataDatabasePort),
                                     value(SuffixXDataDatabaseName), value(SuffixXDataDatabaseUser), password)) {
            WriteLog(ServiceShortName + ": \"" + LogText(reg, descriptionName) + "\" STARTED");
        }
    } catch (const std::exception& e) {
        LogJobError(reg, descriptionName, e.what());
    }
    // Whatever happened above, the checks go on, as the periodic tick's schedule does.
    timer.SetInterval(interval);
    timer.SetEnabled(true);
}

void TAppService::TimerRepeatedly_Afegir(const std::string& nom, TEventExecute procedure_to_execute, int iniciar_seg)
{
    const std::uint32_t delay = InitialDelay(nom, iniciar_seg);
    Timer_control.push_back(std::make_unique<TTimerAppService>(nom));
    TTimerAppService& timer = *Timer_control.back();
    timer.SetEnabled(false);
    timer.TagName = nom;
    timer.SetOnTimer([this, &timer] { TimerRepeatedly_OnTimer(timer); });
    timer.OnTimerExecute = std::move(procedure_to_execute);
    timer.SetInterval(delay);
    timer.SetEnabled(true);
}

void TAppService::TimerRepeatedly_OnTimer(TTimerAppService& timer)
{
    timer.SetEnabled(false);
    const std::unique_ptr<TAPIRegistry> key = OpenTickKey(timer);
    if (!key)
        return;
    TAPIRegistry& reg = *key;
    const std::string& name = timer.TagName;
    const std::string descriptionName = name + SuffixTimerRepeatedlyDescripcio;
    const auto description = [&] { return LogText(reg, descriptionName); };
    const std::string frequencyName = name + SuffixTimerRepeatedlyFrequency;
    std::optional<std::int32_t> frequency;

    try {
        frequency = reg.ReadInteger(frequencyName);
        WriteLog("************** " + description() + " ****************");
        if (timer.OnTimerExecute) {
            timer.OnTimerExecute();
        }
        WriteLog("*********** END. \"" + description() + "\" **************\r\n");
    } catch (const std::exception& e) {
        LogJobError(reg, descriptionName, e.what());
    }

    // The job has run whatever the frequency says; the frequency only sets the next run. A frequency that cannot
    // be read or be an interval is read again a minute from now.
    std::uint32_t interval = RepeatedRetryInterval;
    if (frequency == 0) {
        // A zero interval never ticks: a frequency of 0 ends the repetition.
        interval = 0;
    } else if (frequency) {
        if (const auto stored = IntervalOf(*frequency, MillisecondsPerMinute)) {
            interval = *stored;
        } else {
            LogJobError(reg, descriptionName,
                        "Invalid frequency for '" + frequencyName + "': " + std::to_string(*frequency) + " minutes");
        }
    }
    timer.SetInterval(interval);
    timer.SetEnabled(true);
}

void TAppService::API_BasicAuthenticator(const std::string& nom, std::string& url, std::string& basicAuthUsername,
                                         std::string& basicAuthPassword)
{
    TAPIRegistry reg(ConfigKey, true);
    url = reg.ReadString(nom + SuffixApiUrl);
    basicAuthUsername = reg.ReadString(nom + SuffixApiBasicAuthUsername);
    basicAuthPassword = TCrypt::DecodePWDEx(reg.ReadString(nom + SuffixApiBasicAuthPassword), PWDSecurityString());
}
