/*
 * Runs a callback in a forked child and brings its text back through a pipe, which the parent
 * reads to the end before it collects the exit status.
 */
#include "tests/support/ChildProcess.h"

#include <stdexcept>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

TChild::TChild(const std::function<std::string()>& body)
{
    TPipe result;
    if (OpenPipe(result, 0) != 0)
        throw std::runtime_error("pipe failed");
    FPid = fork();
    if (FPid < 0)
        throw std::runtime_error("fork failed");
    if (FPid == 0) {
        result.Read.Close();
        std::string text;
        try {
            text = body();
        } catch (const std::exception& e) {
            text = std::string("exception: ") + e.what();
        }
        const ssize_t written = write(result.Write.Get(), text.data(), text.size());
        // _exit: the child must not run the test framework's exit handlers.
        _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 2);
    }
    // The parent must drop its write end, or its read would never see the end of the data.
    result.Write.Close();
    FResult = std::move(result.Read);
}

TChild::~TChild()
{
    Wait();
}

std::string TChild::Wait()
{
    // Already collected: a repeated call, such as the destructor's, returns the stored text.
    if (FPid <= 0)
        return FText;
    char buffer[512];
    ssize_t n = 0;
    // Read before waitpid: a child whose text exceeds the pipe's buffer blocks in write until
    // someone reads.
    while ((n = read(FResult.Get(), buffer, sizeof buffer)) > 0)
        FText.append(buffer, static_cast<std::size_t>(n));
    FResult.Close();
    int status = 0;
    waitpid(FPid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        FText += " (child did not exit cleanly)";
    FPid = 0;
    return FText;
}

std::string RunUnprivileged(const std::function<std::string()>& body)
{
    TChild child([&body]() -> std::string {
        // The group goes first, because after setuid the process may no longer change it.
        if (geteuid() == 0 && (setgid(UnprivilegedUserId) != 0 || setuid(UnprivilegedUserId) != 0))
            return "cannot drop root rights";
        return body();
    });
    return child.Wait();
}
