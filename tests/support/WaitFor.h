#pragma once

#include <chrono>
#include <functional>

/// Polls `condition` until it holds or `timeout` has passed; returns its last value. For state no one signals;
/// where a test can be told, it waits on a condition variable instead.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));
