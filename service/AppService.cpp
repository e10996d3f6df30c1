#include "service/AppService.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "common/APIRegistry.h"
#include "common/Parameters.h"
#include "platform/datetime/DateTime.h"
#include "platform/error/PlainError.h"
#include "platform/serviceapplication/ServiceApplication.h"

namespace {

constexpr int MinutesPerDay = 1440;
constexpr std::uint32_t TickInterval = 60000;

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

} // namespace

TTimerAppService::TTimerAppService(const std::string& nom) : TagName(nom) {}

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

    // Failing here leaves the timer disabled: no more runs until the service starts again.
    TAPIRegistry reg(ConfigKey, true);
    const std::string& name = timer.TagName;
    // Read afresh for every text, so that a description stored meanwhile shows at once. A value of another type
    // (a number stored by hand) reads as the empty text, as a missing one does, so no log line can fail on it.
    const std::string descriptionName = name + SuffixTimerPeriodicallyDescripcio;
    const auto description = [&] {
        return reg.GetDataType(descriptionName) == TRegDataType::rdString ? reg.ReadString(descriptionName)
                                                                          : std::string();
    };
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
        std::string text;
        try {
            text = description();
        } catch (const std::exception&) {
            // The store failing now too: the line goes out without the description.
        }
        LogOrReport(ServiceShortName + ": \"" + text + "\" ERROR: " + e.what() + "\r\n");
    }
    // Whatever happened above, the schedule goes on: a log that could not be written (a full disk) must not
    // silence the service until it is restarted.
    timer.SetEnabled(true);
}

void TAppService::LogOrReport(const std::string& text) const
{
    try {
        WriteLog(text);
    } catch (const std::exception& failure) {
        std::string line = text;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
            line.pop_back();
        }
        const std::string report = line + " (not in the daily log: " + failure.what() + ")";
        if (AOwner != nullptr) {
            AOwner->LogMessage(report);
        } else {
            std::fprintf(stderr, "%s\n", report.c_str());
        }
    }
}
