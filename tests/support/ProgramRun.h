#pragma once

#include <string>
#include <vector>

/// What a finished program left.
struct TProgramRun
{
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

/// How to run a program beyond its arguments.
struct TProgramOptions
{
    std::vector<std::string> ExtraEnvironment; // "NAME=value", added to this process's environment
    std::string Input;                         // written to its stdin, which is then closed
    bool Unprivileged = false;                 // drop root rights first, like a user without them
};

/// Runs `program` with `args` (no shell) and waits for it; its stdout and stderr are collected.
TProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                       const TProgramOptions& options = {});
