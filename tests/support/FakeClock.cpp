/*
 * Replaces the clock source with one that reads a shared atomic count of days; nested clocks must
 * end in reverse order.
 */
#include "tests/support/FakeClock.h"

#include <utility>

TFakeClock::TFakeClock(TDateTime now) : FNow(std::make_shared<std::atomic<double>>(now.Value()))
{
    FPrevious = SetClockSource([state = FNow] { return TDateTime(state->load()); });
}

TFakeClock::~TFakeClock()
{
    SetClockSource(std::move(FPrevious));
}

void TFakeClock::Set(TDateTime now)
{
    FNow->store(now.Value());
}

void TFakeClock::Advance(std::chrono::milliseconds step)
{
    // Converts to days: 43200000 ms becomes 0.5.
    const double days = std::chrono::duration<double, std::ratio<86400>>(step).count();
    double current = FNow->load();
    // A failed exchange reloads current, so a concurrent change is not lost.
    while (!FNow->compare_exchange_weak(current, current + days)) {
    }
}

TDateTime TFakeClock::Current() const
{
    return TDateTime(FNow->load());
}
