/*
 * Runs the simulator as a process of its own: the command line becomes options, the server is
 * started, a scenario is run if one was named, and the port is printed for the caller to read. The
 * main thread then waits for SIGINT or SIGTERM and stops the simulator. Exit status is 2 for bad
 * usage, 1 when starting or the scenario throws, and 0 after a signal.
 */
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

#include "tools/bs2sim/Bs2Simulator.h"

namespace {

constexpr const char* Usage =
    "usage: bs2sim [--port N] [--https --cert FILE --key FILE] [--scenario FILE]\n"
    "Serves a BioStar 2 REST API and event stream on 127.0.0.1 and prints the port on the first line.\n";

} // namespace

int main(int argc, char** argv)
{
    TSimOptions options;
    std::string scenarioFile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option standing last without its value fails the `hasValue` test and ends in the
        // usage branch, so `++i` stays inside argv.
        const bool hasValue = i + 1 < argc;
        if (arg == "--https") {
            options.Https = true;
        } else if (arg == "--port" && hasValue) {
            options.Port = static_cast<std::uint16_t>(std::stoul(argv[++i]));
        } else if (arg == "--cert" && hasValue) {
            options.CertFile = argv[++i];
        } else if (arg == "--key" && hasValue) {
            options.KeyFile = argv[++i];
        } else if (arg == "--scenario" && hasValue) {
            scenarioFile = argv[++i];
        } else {
            std::cerr << Usage;
            return 2;
        }
    }

    // Blocked before any thread starts, so every thread inherits the mask and sigwait below gets them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        TBs2Simulator simulator;
        simulator.Start(options);
        if (!scenarioFile.empty())
            simulator.RunScenario(TSimScenario::Load(scenarioFile));
        // std::endl flushes; with stdout on a pipe the port would otherwise stay buffered while
        // sigwait blocks.
        std::cout << simulator.Port() << std::endl;
        int received = 0;
        sigwait(&signals, &received);
        simulator.Stop();
    } catch (const std::exception& e) {
        std::cerr << "bs2sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
