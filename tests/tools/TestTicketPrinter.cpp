/*
 * Starts the ticket-printer script on a named pipe in a temp folder, prints tickets into the pipe
 * through TPrinterPathWriter, and compares the .bin files the script leaves with the bytes sent.
 * SetUp makes the pipe before it starts the script, and TearDown ends the script before the folder
 * goes.
 */
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/print/PrinterPath.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Five bytes in all. The final zero is added as a single character, because appending it as part
// of a C string would stop short of it.
const std::string Cut = std::string("\n\x1d\x56\x42", 4) + '\0';

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The demo's printer reading a FIFO in a temp folder, stopped when it goes.
class TicketPrinter : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(::mkfifo(Fifo().c_str(), 0600), 0);
        const std::string script = std::string(TOVRIN_SOURCE_DIR) + "/scripts/ticket-printer";
        std::vector<std::string> args = {script, Fifo().string(), FDir.string()};
        // Holds pointers into the strings of args, so args must stay unchanged until the spawn
        // call returns. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        ASSERT_EQ(::posix_spawn(&FPid, script.c_str(), nullptr, nullptr, argv.data(), ::environ), 0);
    }

    void TearDown() override
    {
        // FPid is still 0 if the pipe could not be made, and kill with 0 would signal the test's
        // whole process group.
        if (FPid > 0) {
            ::kill(FPid, SIGTERM);
            // Waiting reaps the child and makes sure it is gone before FTemp is destroyed.
            int status = 0;
            ::waitpid(FPid, &status, 0);
        }
    }

    fs::path Fifo() const { return FDir / "printer"; }

    // A directory is listed in no fixed order, so the paths are sorted. The test relies on the
    // script's file names sorting in the order of printing.
    std::vector<fs::path> Tickets() const
    {
        std::vector<fs::path> tickets;
        for (const auto& entry : fs::directory_iterator(FDir)) {
            if (entry.path().extension() == ".bin") {
                tickets.push_back(entry.path());
            }
        }
        std::sort(tickets.begin(), tickets.end());
        return tickets;
    }

    // Must be declared before FDir, which is initialised from it.
    TTempFolder FTemp{"tovrin-ticket-printer"};
    const fs::path FDir = FTemp.Path();
    pid_t FPid = 0;
};

// Tickets printed back to back: each writer opens the FIFO right after the last one closed it. A reader that
// closes the FIFO at each end of file drops (or merges) the ticket that opens in the gap.
TEST_F(TicketPrinter, KeepsEveryTicketPrintedBackToBack)
{
    constexpr int Count = 40;
    std::vector<std::string> printed;
    for (int i = 1; i <= Count; ++i) {
        // A hex escape takes in every hex digit that follows. "\x01" ends here only because "t" is
        // not one; text starting with a to f would be swallowed.
        printed.push_back("\x1b\x61\x01ticket " + std::to_string(i) + "\r\n" + Cut);
        TPrinterPathWriter writer(Fifo().string(), "1252");
        writer.WriteRaw(printed.back());
        writer.Close();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Tickets().size() < Count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::vector<fs::path> tickets = Tickets();
    // Checked before indexing: merged or lost tickets show up as fewer than 40 files once the ten
    // seconds are over.
    ASSERT_EQ(tickets.size(), static_cast<std::size_t>(Count));
    for (int i = 0; i < Count; ++i) {
        EXPECT_EQ(ReadAll(tickets[static_cast<std::size_t>(i)]), printed[static_cast<std::size_t>(i)]) << i;
    }
}

} // namespace
