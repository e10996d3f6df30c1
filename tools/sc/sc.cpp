// The service control command, shaped like Windows' sc.exe: its output, and as exit status 0 or the Windows
// error code of the call that failed; a Linux exit status keeps only the code's low byte (1060 reads as 36).
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/convert/Convert.h"
#include "platform/servicecontrol/ServiceControl.h"

namespace {

// Turns one command line into calls on TServiceControlManager and prints the outcome on stdout,
// failures included. main checks the word count, opens the manager, then hands the work to
// SystemStep for the two system-wide steps, to Create for a new service, or to OnService for work
// on an existing one. Errors arrive as EServiceError, or as codes inside step results, and both
// end in Failed, which prints the block and yields the exit status. Usage errors all go through
// BadUsage, and no service is touched before one is reported.
constexpr const char* Usage = "DESCRIPTION:\n"
                              "        SC is a command line program used for communicating with the\n"
                              "        Service Control Manager and services.\n"
                              "USAGE:\n"
                              "        sc <command> [service name] <option1> <option2>...\n"
                              "\n"
                              "        Commands:\n"
                              "          query  : Queries the status for a service.\n"
                              "          start  : Starts a service.\n"
                              "          stop   : Sends a STOP request to a service.\n"
                              "          create : Creates a service. (adds it to the registry).\n"
                              "          delete : Deletes a service (from the registry).\n"
                              "\n"
                              "        sc create [service name] binPath= <path> start= <demand|auto|disabled>\n"
                              "                  DisplayName= <display name>\n"
                              "\n"
                              "        What the Service Control Manager does as the system starts and stops:\n"
                              "          sc autostart : Starts every service whose start type is auto.\n"
                              "          sc shutdown  : Sends a SHUTDOWN request to every running service and\n"
                              "                         waits until their processes have ended.\n";

// Takes the bare code and message because SystemStep gets its failures as result fields, not
// exceptions. The returned value is already cut to the low byte, so callers can pass it straight
// out of main: 1056 is printed in full but returned as 32.
int Failed(const std::string& call, std::uint32_t code, const std::string& message)
{
    std::printf("[SC] %s FAILED %u:\n\n%s\n\n", call.c_str(), code, message.c_str());
    return static_cast<int>(code & 0xFF);
}

int Failed(const std::string& call, const EServiceError& error)
{
    return Failed(call, error.Code(), error.what());
}

int BadUsage()
{
    std::printf("%s", Usage);
    // 87 fits in one byte, so it needs no masking, unlike the codes in Failed.
    return static_cast<int>(ERROR_INVALID_PARAMETER);
}

std::string StateName(std::uint32_t state)
{
    // The order is that of the Windows state values, which start at 1, hence the index state - 1:
    // state 4 reads names[3], RUNNING. The range check keeps 0 and anything above 7 off the array
    // and prints an empty name for them.
    static const char* names[] = {"STOPPED",          "START_PENDING", "STOP_PENDING", "RUNNING",
                                  "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};
    return state >= 1 && state <= 7 ? names[state - 1] : "";
}

// Only the share bit is tested, so any type without it reads as an own process. The interactive
// flag is combined with either kind: 0x110 gives "WIN32_OWN_PROCESS (interactive)".
std::string TypeName(std::uint32_t type)
{
    std::string name = (type & SERVICE_WIN32_SHARE_PROCESS) != 0 ? "WIN32_SHARE_PROCESS" : "WIN32_OWN_PROCESS";
    if ((type & SERVICE_INTERACTIVE_PROCESS) != 0) {
        name += " (interactive)";
    }
    return name;
}

void PrintStatus(const std::string& name, const TServiceStatus& s, bool withProcess)
{
    std::printf("\nSERVICE_NAME: %s \n", name.c_str());
    // The type is printed in hex without a 0x prefix, so a value of 16 appears as 10.
    std::printf("        TYPE               : %x  %s  \n", s.ServiceType, TypeName(s.ServiceType).c_str());
    std::printf("        STATE              : %u  %s \n", s.CurrentState, StateName(s.CurrentState).c_str());
    std::printf("                                (%s, %s, %s)\n",
                (s.ControlsAccepted & SERVICE_ACCEPT_STOP) != 0 ? "STOPPABLE" : "NOT_STOPPABLE",
                (s.ControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE) != 0 ? "PAUSABLE" : "NOT_PAUSABLE",
                (s.ControlsAccepted & SERVICE_ACCEPT_SHUTDOWN) != 0 ? "ACCEPTS_SHUTDOWN" : "IGNORES_SHUTDOWN");
    std::printf("        WIN32_EXIT_CODE    : %u  (0x%x)\n", s.Win32ExitCode, s.Win32ExitCode);
    std::printf("        SERVICE_EXIT_CODE  : %u  (0x%x)\n", s.ServiceSpecificExitCode, s.ServiceSpecificExitCode);
    std::printf("        CHECKPOINT         : 0x%x\n", s.CheckPoint);
    std::printf("        WAIT_HINT          : 0x%x\n", s.WaitHint);
    if (withProcess) {
        std::printf("        PID                : %u\n", s.ProcessId);
        std::printf("        FLAGS              : \n");
    }
}

/// Reads "opt= value" and "opt=value" pairs; nullopt when a word is not such an option.
std::optional<std::vector<std::pair<std::string, std::string>>> ReadOptions(const std::vector<std::string>& words)
{
    // An empty list is a valid result, for no words at all, and differs from nullopt, which means
    // a malformed word.
    std::vector<std::pair<std::string, std::string>> options;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Only the first '=' splits the word, so a value may contain more of them: "binPath=/opt/a
        // --x=1" gives the value "/opt/a --x=1". A word that starts with '=' has no option name
        // and is refused.
        const auto equals = words[i].find('=');
        if (equals == std::string::npos || equals == 0) {
            return std::nullopt;
        }
        // Only the name is lowered, so binPath and BINPATH match alike while paths and display
        // names keep their case.
        const std::string option = LowerCase(words[i].substr(0, equals));
        std::string value = words[i].substr(equals + 1);
        if (value.empty()) {
            // sc.exe's own form: the value is the next word.
            if (i + 1 == words.size()) {
                return std::nullopt;
            }
            // Advancing i consumes the value, so the loop does not read it as an option. The word
            // is taken whatever it holds: in "DisplayName= start= auto" the display name becomes
            // "start=", and "auto" then fails for lack of '='.
            value = words[++i];
        }
        options.emplace_back(option, value);
    }
    return options;
}

int Create(TServiceControlManager& manager, const std::string& name, const std::vector<std::string>& words)
{
    const auto options = ReadOptions(words);
    if (!options) {
        return BadUsage();
    }
    TServiceConfig config;
    config.ServiceName = name;
    // Options apply in order, so a repeated one overrides the earlier value, and one left out
    // keeps the default of TServiceConfig. Every option is checked before the manager is called,
    // so a bad one creates nothing.
    for (const auto& [option, value] : *options) {
        if (option == "binpath") {
            config.BinaryPathName = value;
        } else if (option == "displayname") {
            config.DisplayName = value;
        } else if (option == "start") {
            const std::string start = LowerCase(value);
            if (start == "auto") {
                config.StartType = SERVICE_AUTO_START;
            } else if (start == "demand") {
                config.StartType = SERVICE_DEMAND_START;
            } else if (start == "disabled") {
                config.StartType = SERVICE_DISABLED;
            } else {
                return BadUsage();
            }
        } else {
            return BadUsage();
        }
    }
    try {
        manager.CreateService(config);
    } catch (const EServiceError& e) {
        return Failed("CreateService", e);
    }
    std::printf("[SC] CreateService SUCCESS\n");
    return 0;
}

/// Runs `call` on an existing service; a missing one fails as OpenService, like sc.exe, with `openCall`.
int OnService(TServiceControlManager& manager, const std::string& name, const std::string& openCall,
              const std::string& call, const std::function<void()>& work)
{
    // This query serves only as an existence check and its result is dropped. It has its own try
    // block so that its failure is reported under openCall and work never runs; whatever work
    // throws is reported under call.
    try {
        manager.QueryServiceConfig(name);
    } catch (const EServiceError& e) {
        return Failed(openCall, e);
    }
    try {
        work();
    } catch (const EServiceError& e) {
        return Failed(call, e);
    }
    return 0;
}

/// The system start or stop step: each service's status block, or its name and the call that failed. Exits with
/// the code of the first failure.
int SystemStep(const std::vector<TServiceStepResult>& results, const std::string& call, bool withProcess)
{
    int exitCode = 0;
    for (const auto& result : results) {
        if (result.Error == NO_ERROR) {
            PrintStatus(result.ServiceName, result.Status, withProcess);
            continue;
        }
        std::printf("\nSERVICE_NAME: %s \n", result.ServiceName.c_str());
        const int failed = Failed(call, result.Error, result.Message);
        // Keeps the first failure while the loop goes on to print the remaining services. With
        // results 0, 1053 and 1069 the exit status is 29, the low byte of 1053. An empty list
        // gives 0.
        exitCode = exitCode != 0 ? exitCode : failed;
    }
    return exitCode;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> words(argv + 1, argv + argc);
    // rfind with position 0 tests only the start of the word, here for two backslashes.
    if (!words.empty() && words[0].rfind("\\\\", 0) == 0) {
        words.erase(words.begin()); // a server name: this machine is the only one
    }
    // Removing the server name may have left no words, so emptiness is tested again.
    const std::string command = words.empty() ? "" : LowerCase(words[0]);
    const bool systemStep = command == "autostart" || command == "shutdown";
    // The system steps take no further words; every other command needs a service name, which is
    // what makes words[1] and begin() + 2 valid below.
    if (systemStep ? words.size() != 1 : words.size() < 2) {
        return BadUsage();
    }

    // The optional lets the manager be constructed inside the try block, so a failure to open gets
    // its own message, and still live until main returns.
    std::optional<TServiceControlManager> manager;
    try {
        manager.emplace();
    } catch (const EServiceError& e) {
        return Failed("OpenSCManager", e);
    }

    if (systemStep) {
        try {
            return command == "autostart" ? SystemStep(manager->StartAutoStartServices(), "StartService", true)
                                          : SystemStep(manager->ShutdownServices(), "ControlService", false);
        } catch (const EServiceError& e) {
            // Reached when the step as a whole throws, before any status block is printed.
            // Failures of single services come back in the results instead.
            return Failed("EnumServicesStatus", e);
        }
    }
    const std::string name = words[1];
    const std::vector<std::string> rest(words.begin() + 2, words.end());
    if (command == "create") {
        return Create(*manager, name, rest);
    }
    // Only create takes options, so extra words after any other command are a usage error.
    if (!rest.empty()) {
        return BadUsage();
    }
    if (command == "delete") {
        return OnService(*manager, name, "OpenService", "DeleteService", [&] {
            manager->DeleteService(name);
            std::printf("[SC] DeleteService SUCCESS\n");
        });
    }
    if (command == "start") {
        return OnService(*manager, name, "OpenService", "StartService", [&] {
            manager->StartService(name);
            // The name is printed as the service's configuration holds it, not as typed.
            PrintStatus(manager->QueryServiceConfig(name).ServiceName, manager->QueryServiceStatus(name), true);
        });
    }
    if (command == "stop") {
        return OnService(*manager, name, "OpenService", "ControlService", [&] {
            // Prints the status that the stop request itself returned, without a second query, so
            // a service still on its way down can show STOP_PENDING.
            const TServiceStatus status = manager->ControlService(name, SERVICE_CONTROL_STOP);
            PrintStatus(manager->QueryServiceConfig(name).ServiceName, status, false);
        });
    }
    if (command == "query") {
        return OnService(*manager, name, "EnumQueryServicesStatus:OpenService", "QueryServiceStatus", [&] {
            PrintStatus(manager->QueryServiceConfig(name).ServiceName, manager->QueryServiceStatus(name), false);
        });
    }
    // An unknown command with a service name ends here, after the manager has been opened.
    return BadUsage();
}
