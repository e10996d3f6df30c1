#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/datetime/DateTime.h"

/// Makes Now() and Today() answer a fixed local time for as long as it lives, and restores the clock that was
/// in place before. Set and Advance may be called while other threads read the clock.
class TFakeClock
{
public:
    explicit TFakeClock(TDateTime now);
    ~TFakeClock();
    TFakeClock(const TFakeClock&) = delete;
    TFakeClock& operator=(const TFakeClock&) = delete;

    void Set(TDateTime now);
    void Advance(std::chrono::milliseconds step);
    TDateTime Current() const;

private:
    // Shared with the installed source, which may still be running on another thread.
    std::shared_ptr<std::atomic<double>> FNow;
    TClockSource FPrevious;
};
