/*
 * Polls a condition every 5 ms against a steady clock, which changes to the system time do not
 * move.
 */
#include "tests/support/WaitFor.h"

#include <thread>

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // The condition may have come true since the loop's check.
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
