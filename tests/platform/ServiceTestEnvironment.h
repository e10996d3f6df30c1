#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TempRegistry.h"

/// A private settings store and run folder for one test (TOVRIN_REGISTRY, TOVRIN_RUNDIR), and the cleanup of
/// every service process started under it: on destruction each service process started from this store is
/// killed, also when the test failed half-way.
class TServiceTestEnvironment
{
public:
    TServiceTestEnvironment() : FDir(FStore.Folder())
    {
        const char* previous = std::getenv("TOVRIN_RUNDIR");
        FPreviousRunDir = previous ? std::optional<std::string>(previous) : std::nullopt;
        ::setenv("TOVRIN_RUNDIR", (FDir / "run").c_str(), 1);
    }

    ~TServiceTestEnvironment()
    {
        for (int pid : Processes()) {
            ::kill(pid, SIGKILL);
        }
        if (FPreviousRunDir) {
            ::setenv("TOVRIN_RUNDIR", FPreviousRunDir->c_str(), 1);
        } else {
            ::unsetenv("TOVRIN_RUNDIR");
        }
    }

    TServiceTestEnvironment(const TServiceTestEnvironment&) = delete;
    TServiceTestEnvironment& operator=(const TServiceTestEnvironment&) = delete;

    const std::filesystem::path& Dir() const { return FDir; }

    /// Processes started by the manager from this environment's store (they carry its TOVRIN_REGISTRY).
    std::vector<int> Processes() const
    {
        const std::string marker = "TOVRIN_REGISTRY=" + FStore.Path();
        std::vector<int> found;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == ::getpid()) {
                continue;
            }
            std::ifstream environment(entry.path() / "environ");
            std::string variable;
            bool service = false;
            bool ours = false;
            while (std::getline(environment, variable, '\0')) {
                service = service || variable.rfind("TOVRIN_SERVICE_NAME=", 0) == 0;
                ours = ours || variable == marker;
            }
            std::ifstream stat(entry.path() / "stat");
            std::string content;
            std::getline(stat, content);
            const auto close = content.rfind(')');
            const bool zombie = close != std::string::npos && close + 2 < content.size() && content[close + 2] == 'Z';
            if (service && ours && !zombie) {
                found.push_back(std::stoi(name));
            }
        }
        return found;
    }

private:
    TTempRegistry FStore; // removes the folder, run folder included, after the processes are gone
    std::filesystem::path FDir;
    std::optional<std::string> FPreviousRunDir;
};

/// Polls `condition` until it holds or `timeout` has passed; returns its last value.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(10000))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

/// What a finished program left.
struct TProgramRun
{
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

/// Runs `program` with `args` (no shell) and `extraEnvironment` ("NAME=value") added, and waits for it.
inline TProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& extraEnvironment = {})
{
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (char** entry = ::environ; *entry != nullptr; ++entry) {
        env.push_back(*entry);
    }
    for (const auto& entry : extraEnvironment) {
        env.push_back(const_cast<char*>(entry.c_str()));
    }
    env.push_back(nullptr);

    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot run " + program);
    }
    TProgramRun run;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.Out, &run.Err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof(buffer));
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

/// The lines of a text file; none when it does not exist.
inline std::vector<std::string> ReadLines(const std::filesystem::path& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}
