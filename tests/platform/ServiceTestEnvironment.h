#pragma once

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

#include <unistd.h>

#include "tests/support/ProgramRun.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/WaitFor.h"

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

    /// Processes started by the manager from this environment's store (they carry its TOVRIN_REGISTRY, or
    /// another path into its folder).
    std::vector<int> Processes() const
    {
        const std::string marker = "TOVRIN_REGISTRY=" + FStore.Folder() + "/";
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
                ours = ours || variable.rfind(marker, 0) == 0;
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
