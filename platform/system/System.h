#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Small system facilities the settings program asks of Windows: the running program's file, the system's
// version, and programs run and waited for.

constexpr std::uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr std::uint32_t VER_PLATFORM_WIN32_NT = 2;

/// OSVERSIONINFO as GetVersionEx fills it.
struct TOSVersionInfo
{
    std::uint32_t MajorVersion = 0;
    std::uint32_t MinorVersion = 0;
    std::uint32_t BuildNumber = 0;
    std::uint32_t PlatformId = 0;
    std::string CSDVersion;
};

/// The system's version from uname: the kernel release as major.minor.build. This platform counts as the NT
/// family. Raises EServiceError (ERROR_INVALID_PARAMETER) when the system cannot tell.
TOSVersionInfo GetVersionEx();

/// The running program's absolute path (/proc/self/exe); raises EServiceError (ERROR_FILE_NOT_FOUND) when it
/// cannot be read.
std::string ProgramFile();

/// Windows' "still active" exit code of a process that has not ended.
constexpr std::uint32_t STILL_ACTIVE = 259;

/// A program started with an argument vector, without a shell; it inherits the caller's output. Destroying
/// the object does not end the program. One thread at a time.
class TProcess
{
public:
    /// Starts argv[0] (a path) with the rest as its arguments. Raises EServiceError with ERROR_FILE_NOT_FOUND,
    /// ERROR_ACCESS_DENIED or ERROR_BAD_EXE_FORMAT when the program cannot be run.
    explicit TProcess(const std::vector<std::string>& argv);
    ~TProcess() = default;
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    /// GetExitCodeProcess: the exit status once the program has ended, else STILL_ACTIVE. A program ended
    /// by a signal gives 128 + the signal. Waits at most `timeout` for the end.
    std::uint32_t ExitCode(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    /// Blocks until the program has ended; its exit code.
    std::uint32_t Wait();

private:
    pid_t FPid = 0;
    std::optional<std::uint32_t> FExitCode;
};
