/*
 * Answers questions about the running system from uname and /proc, and runs child programs through
 * posix_spawn. A TProcess keeps the child's id from its constructor; ExitCode and Wait both
 * collect the child with waitpid and store the result in FExitCode. A child can be collected only
 * once, so after that both answer from the stored value and leave the process id alone.
 */
#include "platform/system/System.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>

#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/servicecontrol/ServiceControl.h"

extern char** environ;

namespace {

// Reads a decimal number and moves `text` on to the next digit, so repeated calls walk a release
// string: "5.15.0-91-generic" gives 5, 15, 0. At the end of the string strtoul converts nothing
// and the result is 0.
std::uint32_t LeadingNumber(const char*& text)
{
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    text = end;
    while (*text != '\0' && (*text < '0' || *text > '9')) {
        ++text;
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t ExitCodeOf(int status)
{
    // An exit status is at most 255; an end by SIGKILL (9) gives 137.
    if (WIFEXITED(status)) {
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
    return WIFSIGNALED(status) ? static_cast<std::uint32_t>(128 + WTERMSIG(status)) : 1;
}

} // namespace

TOSVersionInfo GetVersionEx()
{
    utsname name{};
    if (::uname(&name) != 0) {
        throw EServiceError(ERROR_INVALID_PARAMETER);
    }
    TOSVersionInfo info;
    const char* release = name.release;
    info.MajorVersion = LeadingNumber(release);
    info.MinorVersion = LeadingNumber(release);
    info.BuildNumber = LeadingNumber(release);
    info.PlatformId = VER_PLATFORM_WIN32_NT;
    info.CSDVersion = name.version;
    return info;
}

std::string ProgramFile()
{
    std::string path(PATH_MAX + 1, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), PATH_MAX);
    if (length <= 0) {
        throw EServiceError(ERROR_FILE_NOT_FOUND);
    }
    // readlink writes no terminating null, so its result is what sets the length.
    path.resize(static_cast<std::size_t>(length));
    return path;
}

TProcess::TProcess(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty()) {
        throw EServiceError(ERROR_FILE_NOT_FOUND);
    }
    // posix_spawn wants writable char pointers; `args` points into these copies, which must stay
    // unchanged until the call returns.
    std::vector<std::string> copies = argv;
    std::vector<char*> args;
    args.reserve(copies.size() + 1);
    for (auto& arg : copies) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    // posix_spawn reports a program that cannot be executed as its result, so no pipe is needed for that.
    const int failed = ::posix_spawn(&FPid, args[0], nullptr, nullptr, args.data(), environ);
    switch (failed) {
    case 0:
        return;
    case EACCES:
    case EPERM:
        throw EServiceError(ERROR_ACCESS_DENIED);
    case ENOEXEC:
        throw EServiceError(ERROR_BAD_EXE_FORMAT);
    default:
        throw EServiceError(ERROR_FILE_NOT_FOUND);
    }
}

std::uint32_t TProcess::ExitCode(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!FExitCode) {
        int status = 0;
        // Asked before the deadline is checked, so a zero timeout still notices a program that has
        // already ended.
        const pid_t ended = ::waitpid(FPid, &status, WNOHANG);
        if (ended == FPid) {
            FExitCode = ExitCodeOf(status);
        } else if (ended < 0 && errno != EINTR) {
            FExitCode = 1; // reaped by someone else: it has ended, how is not known
        } else if (std::chrono::steady_clock::now() >= deadline) {
            // No result of ExitCodeOf reaches 259, so this value cannot be mistaken for a real
            // exit code.
            return STILL_ACTIVE;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return *FExitCode;
}

std::uint32_t TProcess::Wait()
{
    while (!FExitCode) {
        int status = 0;
        // Blocks without polling; a call interrupted by a signal (EINTR) matches neither branch
        // and is repeated.
        const pid_t ended = ::waitpid(FPid, &status, 0);
        if (ended == FPid) {
            FExitCode = ExitCodeOf(status);
        } else if (ended < 0 && errno != EINTR) {
            FExitCode = 1;
        }
    }
    return *FExitCode;
}
