#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/eventloop/EventLoop.h"
#include "service/AppServiceLog.h"
#include "service/XData.h"

class TAPIRegistry;
class TService;

/// The job of a template timer: a call without arguments or result, bound to its object.
using TEventExecute = std::function<void()>;

/// A timer of the service template, ticking on the loop of the thread that makes it. Its settings are values of
/// the settings key whose names begin with TagName.
class TTimerAppService : public TTimer
{
public:
    /// Raises std::logic_error when the calling thread has no TEventLoop.
    explicit TTimerAppService(const std::string& nom);

    std::string TagName;
    /// Minute of the day (0 to 1439) at which the next periodic run is due, on the stored day value.
    int MinutSeguent = 0;
    /// The job; none when empty.
    TEventExecute OnTimerExecute;
};

/// A REST-server job: at each tick it makes sure that its data server runs at the address stored under TagName.
class TXDataAppService : public TTimer
{
public:
    /// Raises std::logic_error when the calling thread has no TEventLoop.
    TXDataAppService(TService* AOwner, const std::string& nom);

    std::string TagName;
    /// Not used by this job.
    int MinutSeguent = 0;
    std::unique_ptr<TDM_XData> XData;
};

/// The service template: records the service's description, finds the program folder and its log folder, sets
/// LogPattern, and runs jobs as named timer components. Made and released on the service thread, whose loop
/// its timers tick on.
class TAppService
{
public:
    /// Writes "Description" of the service's own key, reads its "ImagePath" for the program folder, makes the
    /// "logs" folder there, sets LogPattern and logs the start. Raises std::runtime_error with the failure's
    /// message; "ImagePath" empty or missing is such a failure.
    explicit TAppService(TService* tOwner);
    /// Releases the timers; they stop ticking.
    ~TAppService();
    TAppService(const TAppService&) = delete;
    TAppService& operator=(const TAppService&) = delete;

    /// Writes "Description" of the service's own key as ProgramName followed by " - PRE-INSTAL".
    static void AfterInstall();

    /// Adds the periodic timer `nom`, which first ticks after `iniciar_seg` seconds and then once a minute,
    /// running `procedure_to_execute` on the stored schedule. With `force_on_start_service` the first tick runs
    /// it whatever the schedule says. Raises the settings store's error, leaving the timer listed and disabled,
    /// when the start time is missing and the run is not forced.
    void TimerPeriodically_Afegir(const std::string& nom, TEventExecute procedure_to_execute, int iniciar_seg,
                                  bool force_on_start_service);

    /// The tick of a periodic timer: runs the job when due and schedules the next run. Raises nothing: errors of
    /// the settings key, the schedule values, the job and the log are logged (an error line that the log cannot
    /// take goes to the event log) and `timer` ticks again a minute later. Public so that the schedule can be
    /// driven without waiting.
    void TimerPeriodically_OnTimer(TTimerAppService& timer);

    /// Adds the REST-server job `nom`, whose first check comes after `iniciar_seg` seconds. Raises
    /// std::runtime_error, adding nothing, for a delay below 0 or beyond the timer's range.
    void XData_Afegir(const std::string& nom, int iniciar_seg);
    /// The tick of a REST-server job: (re)starts the server when the stored address is new, and checks again
    /// after the stored interval. Raises nothing: errors of the start and of the log are logged (an error line the
    /// log cannot take goes to the event log) and `timer` is enabled again; a settings key that cannot be opened
    /// is logged and tried again a minute later. Public so that the checks can be driven without waiting.
    void XData_OnTimer(TXDataAppService& timer);

    /// Adds the repeated timer `nom`, which first runs `procedure_to_execute` after `iniciar_seg` seconds and
    /// then the stored frequency of minutes after each run has ended. Raises std::runtime_error, adding nothing,
    /// for a delay below 0 or beyond the timer's range.
    void TimerRepeatedly_Afegir(const std::string& nom, TEventExecute procedure_to_execute, int iniciar_seg);
    /// The tick of a repeated timer: runs the job between its framing lines, whatever the stored frequency, then
    /// sets the next run after that many minutes; a frequency of 0 ends the repetition. Raises nothing: errors of
    /// the settings key, the job, the frequency and the log are logged as the periodic tick logs them, and a
    /// frequency that is missing or cannot be an interval is read again a minute later, as is a key that does not
    /// open (the job then does not run). Public so that runs can be driven without waiting.
    void TimerRepeatedly_OnTimer(TTimerAppService& timer);

    /// The stored API address and basic-authentication credentials of component `nom`, the password decoded;
    /// missing values give empty texts. Raises when the settings key cannot be opened.
    static void API_BasicAuthenticator(const std::string& nom, std::string& url, std::string& basicAuthUsername,
                                       std::string& basicAuthPassword);

    /// The template's timers, in the order they were added.
    const std::vector<std::unique_ptr<TTimerAppService>>& Timers() const { return Timer_control; }
    /// The REST-server jobs, in the order they were added.
    const std::vector<std::unique_ptr<TXDataAppService>>& XDataTimers() const { return XData_control; }

    /// The folder of the service program, ending with "/".
    std::string pathServei;

private:
    /// The settings key for a tick of `timer`; none when it does not open: the store's error is then logged as a
    /// job's error line without a description and `timer` ticks again a minute later.
    std::unique_ptr<TAPIRegistry> OpenTickKey(TTimer& timer) const;
    /// The error line of a job: the service name, its description (empty when it cannot be read) and `message`.
    /// Raises nothing, as LogOrReport.
    void LogJobError(TAPIRegistry& reg, const std::string& descriptionName, const std::string& message) const;
    /// WriteLog, or the owner's event log (stderr without an owner) when the daily log cannot take the line.
    void LogOrReport(const std::string& text) const;

    /// The service module: the owner the class library gives every timer; here only recorded, as the timers
    /// belong to Timer_control.
    TService* AOwner;
    std::vector<std::unique_ptr<TTimerAppService>> Timer_control;
    // Released first: its servers stop before the other timers go.
    std::vector<std::unique_ptr<TXDataAppService>> XData_control;
};
