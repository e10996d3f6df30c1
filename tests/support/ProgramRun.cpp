/*
 * Starts a program with fork and execve, feeds it the input and collects both output streams and
 * the exit code. It also finds a path from which the unprivileged user can run a program, copying
 * it to a temporary folder if needed. Both parts drop root rights only in a child, since the test
 * process could not get them back.
 */
#include "tests/support/ProgramRun.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fd/UniqueFd.h"
#include "tests/support/ChildProcess.h"

TProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args, const TProgramOptions& options)
{
    // Everything the child needs is built before the fork: only async-signal-safe calls happen after it.
    std::vector<std::string> copies{program};
    copies.insert(copies.end(), args.begin(), args.end());
    // The pointers refer to the strings in copies, which must not change from here on. execve
    // needs the closing null.
    std::vector<char*> argv;
    for (auto& arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** entry = ::environ; *entry != nullptr; ++entry)
        environment.emplace_back(*entry);
    environment.insert(environment.end(), options.ExtraEnvironment.begin(), options.ExtraEnvironment.end());
    std::vector<char*> env;
    for (auto& entry : environment)
        env.push_back(entry.data());
    env.push_back(nullptr);

    TPipe in, out, err;
    // With O_CLOEXEC the original pipe ends vanish at execve, while the copies made by dup2 stay
    // open. Otherwise the program would hold the write end of its own input and never see its end.
    if (OpenPipe(in, O_CLOEXEC) != 0 || OpenPipe(out, O_CLOEXEC) != 0 || OpenPipe(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("cannot run " + program);
    if (pid == 0) {
        // Setup failures have their own exit codes: 126 for the redirection, 125 for dropping
        // rights, 127 when the program cannot be executed.
        if (::dup2(in.Read.Get(), 0) < 0 || ::dup2(out.Write.Get(), 1) < 0 || ::dup2(err.Write.Get(), 2) < 0)
            ::_exit(126);
        if (options.Unprivileged && ::geteuid() == 0 &&
            (::setgid(UnprivilegedUserId) != 0 || ::setuid(UnprivilegedUserId) != 0))
            ::_exit(125);
        ::execve(program.c_str(), argv.data(), env.data());
        ::_exit(127);
    }
    // While the parent kept these write ends open, its reads would never report the end of the
    // output.
    in.Read.Close();
    out.Write.Close();
    err.Write.Close();
    // Inputs are a few lines, well inside the pipe's buffer, so this cannot block on an unread pipe.
    if (!options.Input.empty() && ::write(in.Write.Get(), options.Input.data(), options.Input.size()) < 0) {
        // The program may have ended without reading; its exit code tells.
    }
    in.Write.Close();

    TProgramRun run;
    TUniqueFd* ends[2] = {&out.Read, &err.Read};
    // Both streams are watched together: reading one to its end first could hang while the program
    // blocks on the other, full pipe.
    pollfd fds[2] = {{out.Read.Get(), POLLIN, 0}, {err.Read.Get(), POLLIN, 0}};
    std::string* sinks[2] = {&run.Out, &run.Err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof(buffer));
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ends[i]->Close();
                // poll skips negative descriptors, so the finished stream is left out while the
                // other goes on.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal has no exit code and gives -1.
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

namespace {

/// Whether the unprivileged user may execute `program` (asked in a child that drops root rights).
bool UnprivilegedCanRun(const std::string& program)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        if (::setgid(UnprivilegedUserId) != 0 || ::setuid(UnprivilegedUserId) != 0)
            ::_exit(2);
        ::_exit(::access(program.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TUnprivilegedProgram::TUnprivilegedProgram(const std::string& program)
{
    // Without root rights there is nothing to drop, so the path is taken as it is and no child is
    // forked.
    if (::geteuid() != 0 || UnprivilegedCanRun(program)) {
        FPath = program;
        return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "tovrin-program-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return;
    // Stored as soon as the folder exists, so the destructor removes it even if a later step
    // fails.
    FFolder = pattern;
    const std::filesystem::path copy = std::filesystem::path(FFolder) / std::filesystem::path(program).filename();
    std::error_code error;
    std::filesystem::copy_file(program, copy, error);
    // mkdtemp makes a folder that only its owner can enter, so it must be opened up along with the
    // copy.
    if (error || ::chmod(FFolder.c_str(), 0755) != 0 || ::chmod(copy.c_str(), 0755) != 0)
        return;
    // The path stays empty when even the copy cannot be run.
    if (UnprivilegedCanRun(copy.string()))
        FPath = copy.string();
}

TUnprivilegedProgram::~TUnprivilegedProgram()
{
    if (!FFolder.empty()) {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }
}
