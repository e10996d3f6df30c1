#include "platform/servicecontrol/ServiceRunTime.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fd/UniqueFd.h"

extern char** environ;

namespace servicecontrol {

namespace {

// What the detached process tells the caller through the pipe before it runs the program.
struct TSpawnReport
{
    std::int32_t Kind; // 'P' process id, 'E' errno of a failed step
    std::int32_t Value;
};

[[noreturn]] void Report(int fd, std::int32_t kind, std::int32_t value)
{
    const TSpawnReport report{kind, value};
    if (::write(fd, &report, sizeof(report)) < 0) {
        // Nothing to be done: the caller then sees the pipe close without a report.
    }
    ::_exit(127);
}

std::uint32_t WindowsCodeOfErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
        return ERROR_FILE_NOT_FOUND;
    case ENOEXEC:
    case ELIBBAD:
        return ERROR_BAD_EXE_FORMAT;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

} // namespace

std::uint32_t SpawnDetached(const std::vector<std::string>& argv, const std::string& serviceName)
{
    if (argv.empty() || argv[0].empty()) {
        throw EServiceError(ERROR_FILE_NOT_FOUND);
    }
    // Everything the child needs is built before fork: after it only async-signal-safe calls are allowed.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const std::string prefix = std::string(ServiceNameVariable) + "=";
    const std::string marker = prefix + serviceName;
    std::vector<char*> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) {
            env.push_back(*entry);
        }
    }
    env.push_back(const_cast<char*>(marker.c_str()));
    env.push_back(nullptr);

    TPipe pipe;
    if (const int error = OpenPipe(pipe, O_CLOEXEC)) {
        throw EServiceError(ERROR_ACCESS_DENIED, std::string("pipe: ") + std::strerror(error));
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        throw EServiceError(ERROR_ACCESS_DENIED, std::string("fork: ") + std::strerror(error));
    }
    if (child == 0) {
        // Own session, then a second fork, so the service never gets a controlling terminal and is not the
        // caller's child: the caller may end at once, and nothing waits for the service but init.
        ::setsid();
        const pid_t service = ::fork();
        if (service < 0) {
            Report(pipe.Write.Get(), 'E', errno);
        }
        if (service > 0) {
            ::_exit(0);
        }
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) {
            Report(pipe.Write.Get(), 'E', errno);
        }
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (::chdir("/") != 0) {
            Report(pipe.Write.Get(), 'E', errno);
        }
        // Whatever the caller had open or ignored is none of the service's business.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signal = 1; signal < NSIG; ++signal) {
            ::signal(signal, SIG_DFL);
        }
        const TSpawnReport started{'P', static_cast<std::int32_t>(::getpid())};
        if (::write(pipe.Write.Get(), &started, sizeof(started)) < 0) {
            ::_exit(127);
        }
        ::execve(args[0], args.data(), env.data());
        Report(pipe.Write.Get(), 'E', errno);
    }

    pipe.Write.Close();
    int ignored = 0;
    while (::waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes on a successful exec (close-on-exec), or after a failure report.
    std::uint32_t pid = 0;
    int error = 0;
    TSpawnReport report{};
    for (;;) {
        const ssize_t got = ::read(pipe.Read.Get(), &report, sizeof(report));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != sizeof(report)) {
            break;
        }
        if (report.Kind == 'P') {
            pid = static_cast<std::uint32_t>(report.Value);
        } else {
            error = report.Value;
        }
    }
    pipe.Read.Close();
    if (error != 0) {
        throw EServiceError(WindowsCodeOfErrno(error));
    }
    if (pid == 0) {
        throw EServiceError(ERROR_PROCESS_ABORTED);
    }
    return pid;
}

} // namespace servicecontrol
