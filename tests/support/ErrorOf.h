#pragma once

#include <functional>
#include <string>

/// The message of the exception that `action` raises, or "no error" when it raises none.
std::string ErrorOf(const std::function<void()>& action);
