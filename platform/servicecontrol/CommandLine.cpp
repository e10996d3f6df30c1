#include "platform/servicecontrol/ServiceControl.h"

#include <sys/stat.h>

#include "platform/servicecontrol/ServiceRunTime.h"

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

std::vector<std::string> CommandLineToArgv(const std::string& commandLine)
{
    std::vector<std::string> argv;
    std::size_t i = 0;
    const std::size_t n = commandLine.size();

    // The program name takes no escapes: Windows paths end in backslashes too often.
    std::string program;
    if (i < n && commandLine[i] == '"') {
        ++i;
        while (i < n && commandLine[i] != '"') {
            program += commandLine[i++];
        }
        if (i < n) {
            ++i;
        }
    } else {
        while (i < n && !IsBlank(commandLine[i])) {
            program += commandLine[i++];
        }
    }
    argv.push_back(program);
    while (i < n && IsBlank(commandLine[i])) {
        ++i;
    }
    if (i == n) {
        return argv;
    }

    std::string current;
    int quotes = 0;          // 0 outside quotes, 1 inside
    std::size_t slashes = 0; // backslashes just before the current character
    while (i < n) {
        const char c = commandLine[i];
        if (IsBlank(c) && quotes == 0) {
            argv.push_back(current);
            current.clear();
            slashes = 0;
            while (i < n && IsBlank(commandLine[i])) {
                ++i;
            }
            if (i == n) {
                return argv;
            }
        } else if (c == '\\') {
            current += c;
            ++slashes;
            ++i;
        } else if (c == '"') {
            current.resize(current.size() - slashes / 2 - (slashes % 2));
            if (slashes % 2 == 0) {
                ++quotes;
            } else {
                current += '"';
            }
            slashes = 0;
            ++i;
            // A run of quotes: every third one is a literal quote, as the shell's own parser counts them.
            while (i < n && commandLine[i] == '"') {
                if (++quotes == 3) {
                    current += '"';
                    quotes = 0;
                }
                ++i;
            }
            if (quotes == 2) {
                quotes = 0;
            }
        } else {
            current += c;
            slashes = 0;
            ++i;
        }
    }
    argv.push_back(current);
    return argv;
}

std::vector<std::string> servicecontrol::ProgramArgv(const std::string& commandLine)
{
    if (!commandLine.empty() && commandLine[0] != '"') {
        // A path with blanks registered without quotes, as sc registers what it is given: Windows tries each
        // blank as the end of the program's name.
        for (std::size_t end = commandLine.find_first_of(" \t"); end != std::string::npos;
             end = commandLine.find_first_of(" \t", end + 1)) {
            struct stat file = {};
            if (::stat(commandLine.substr(0, end).c_str(), &file) == 0 && S_ISREG(file.st_mode)) {
                std::vector<std::string> argv = CommandLineToArgv("x" + commandLine.substr(end));
                argv[0] = commandLine.substr(0, end);
                return argv;
            }
        }
        struct stat file = {};
        if (::stat(commandLine.c_str(), &file) == 0 && S_ISREG(file.st_mode)) {
            return {commandLine};
        }
    }
    return CommandLineToArgv(commandLine);
}
