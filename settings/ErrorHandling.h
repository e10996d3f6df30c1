#pragma once

#include <exception>
#include <utility>

/// The program's general error handling: shows the text of `error` in a message box (through Dialogs()) and
/// lets the program go on. UI thread only.
void HandleException(std::exception_ptr error);

/// Wraps a handler so that nothing it raises unwinds through Qt's event loop: whatever escapes goes to
/// HandleException. Arguments of the signal are not passed on.
template <class F> auto ReportingErrors(F action)
{
    return [action = std::move(action)]() mutable {
        try {
            action();
        } catch (...) {
            HandleException(std::current_exception());
        }
    };
}
