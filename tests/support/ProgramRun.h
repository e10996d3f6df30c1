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

/// A built program as the unprivileged user can run it: the program itself when that user reaches it, else a
/// copy in a temp folder of its own (a build tree under /root is closed to other users). Path() is empty when
/// neither can be reached; tests then skip. Only meaningful as root: a plain user runs the program itself.
class TUnprivilegedProgram
{
public:
    explicit TUnprivilegedProgram(const std::string& program);
    ~TUnprivilegedProgram();
    TUnprivilegedProgram(const TUnprivilegedProgram&) = delete;
    TUnprivilegedProgram& operator=(const TUnprivilegedProgram&) = delete;

    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
    std::string FFolder;
};
