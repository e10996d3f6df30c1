#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

#include "platform/fd/UniqueFd.h"

/// A child process made by fork(). Fork before opening any settings store connection: SQLite connections must
/// not cross a fork. The body returns an empty text on success, else what went wrong; Wait() hands it back.
class TChild
{
public:
    explicit TChild(const std::function<std::string()>& body);
    ~TChild();
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    /// Blocks until the child ends; the body's text, plus a note when the child did not exit cleanly.
    std::string Wait();

private:
    pid_t FPid = 0;
    TUniqueFd FResult;
    std::string FText;
};

/// Runs `body` in a child without root rights (as nobody when the tests run as root), so file permissions apply
/// as they do to a user without administrator rights.
std::string RunUnprivileged(const std::function<std::string()>& body);

/// The user id RunUnprivileged takes when the tests run as root.
inline constexpr uid_t UnprivilegedUserId = 65534;
