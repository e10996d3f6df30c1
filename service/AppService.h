#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/eventloop/EventLoop.h"
#include "service/AppServiceLog.h"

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

    /// The tick of a periodic timer: runs the job when due and schedules the next run. Errors of the schedule
    /// values, of the job and of the log are logged, an error line that the log cannot take goes to the event
    /// log, and `timer` is enabled again; only a settings key that cannot be opened raises and leaves it
    /// disabled. Public so that the schedule can be driven without waiting.
    void TimerPeriodically_OnTimer(TTimerAppService& timer);

    /// The template's timers, in the order they were added.
    const std::vector<std::unique_ptr<TTimerAppService>>& Timers() const { return Timer_control; }

    /// The folder of the service program, ending with "/".
    std::string pathServei;

private:
    /// WriteLog, or the owner's event log (stderr without an owner) when the daily log cannot take the line.
    void LogOrReport(const std::string& text) const;

    /// The service module: the owner the class library gives every timer; here only recorded, as the timers
    /// belong to Timer_control.
    TService* AOwner;
    std::vector<std::unique_ptr<TTimerAppService>> Timer_control;
};
