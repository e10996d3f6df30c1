#include "platform/servicecontrol/ServiceControl.h"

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
