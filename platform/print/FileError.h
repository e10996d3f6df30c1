#pragma once

#include <stdexcept>
#include <string>

/// The platform's file error: a file or printer path that cannot be created, read, written or closed. The
/// message names the action, the path and the system's reason, e.g.
/// `Cannot create file "/dev/usb/lp0". Device or resource busy`.
class EFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// Raises EFileError for `action` ("create", "write to", ...) on `path` with the reason of `errorNumber`.
[[noreturn]] void RaiseFileError(const std::string& action, const std::string& path, int errorNumber);
