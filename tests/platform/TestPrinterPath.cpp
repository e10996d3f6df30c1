#include "platform/print/PrinterPath.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/print/CodePage.h"
#include "platform/print/FileError.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Reads bytes without any conversion. On a FIFO it returns once the last writer has closed its
// end, so it needs a thread of its own there.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PrinterPath : public testing::Test
{
protected:
    // Declared before FDir, which is initialised from it; members are built in the order of
    // declaration.
    TTempFolder FTemp{"tovrin-print"};
    const fs::path FDir = FTemp.Path();
};

TEST_F(PrinterPath, ReplacesFileWithTextAndCommandsInOrder)
{
    const fs::path file = FDir / "ticket.prn";
    // The temporary stream is closed at the end of this statement, so the old text is in the file
    // before the writer opens it.
    std::ofstream(file) << "an older and much longer ticket that must not survive";

    TPrinterPathWriter writer(file.string(), "1252");
    writer.WriteRaw("\x1B\x61\x01");
    writer.Write("Caf\xC3\xA9 \xCE\xB1\r\n");
    // The length is given because the command ends in a NUL byte, which would otherwise be cut
    // off; the same holds for the expected 16 bytes.
    writer.WriteRaw(std::string("\x0A\x1D\x56\x42\x00", 5));
    writer.Close();

    // In code page 1252 the accented letter is the single byte E9; the Greek letter has no place
    // there and becomes "?".
    EXPECT_EQ(ReadAll(file), std::string("\x1B\x61\x01"
                                         "Caf\xE9 ?\r\n\x0A\x1D\x56\x42\x00",
                                         16));
}

TEST_F(PrinterPath, TicketWithoutBytesLeavesTheFileEmpty)
{
    const fs::path file = FDir / "empty.prn";
    std::ofstream(file) << "yesterday's ticket";
    TPrinterPathWriter(file.string(), "1252").Close();
    EXPECT_EQ(fs::file_size(file), 0U);
}

TEST_F(PrinterPath, WritesMoreThanOneBufferCompletely)
{
    const fs::path file = FDir / "long.prn";
    std::string expected;
    {
        TPrinterPathWriter writer(file.string(), "437");
        // Each round adds two bytes, 82 for the letter in code page 437 and the bar, so the loop
        // gives 6,000 bytes and the block 5,000 more. Converted and raw output alternate, so a
        // separate buffer for either would show as a wrong order.
        for (int i = 0; i < 3000; ++i) {
            writer.Write("\xC3\xA9");
            writer.WriteRaw("|");
            expected += "\x82|";
        }
        const std::string block(5000, 'x');
        writer.WriteRaw(block);
        expected += block;
        writer.Close();
    }
    EXPECT_EQ(ReadAll(file), expected);
}

TEST_F(PrinterPath, UnclosedWriterStillFlushes)
{
    // An error that ends the ticket early must not leave the printed part in the buffer.
    const fs::path file = FDir / "partial.prn";
    std::ofstream(file) << "an older ticket, longer than the part that was printed";
    try {
        TPrinterPathWriter writer(file.string(), "1252");
        writer.Write("first line\r\n");
        throw std::runtime_error("template failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(ReadAll(file), "first line\r\n");
}

TEST_F(PrinterPath, OpenFailuresNameThePathAndReason)
{
    const std::string missing = (FDir / "no-such-folder" / "lp0").string();
    // The reason is the system's own error text. A missing folder is not created, and an empty
    // path fails like any other.
    const struct
    {
        std::string Path;
        std::string Message;
    } cases[] = {
        {missing, "Cannot create file \"" + missing + "\". No such file or directory"},
        {"", "Cannot create file \"\". No such file or directory"},
        {FDir.string(), "Cannot create file \"" + FDir.string() + "\". Is a directory"},
    };
    for (const auto& c : cases) {
        try {
            TPrinterPathWriter writer(c.Path, "1252");
            ADD_FAILURE() << "opened " << c.Path;
        } catch (const EFileError& e) {
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
    }
}

TEST_F(PrinterPath, UnknownCodePageLeavesPathUntouched)
{
    const fs::path file = FDir / "keep.prn";
    std::ofstream(file) << "kept";
    // The code page has to be checked before the file is opened, since opening it for writing
    // would already empty it.
    EXPECT_THROW(TPrinterPathWriter(file.string(), "4711"), ECodePageError);
    EXPECT_EQ(ReadAll(file), "kept");
}

TEST(PrinterPathDevice, FullDeviceReportsWriteFailure)
{
    // Linux lets /dev/full be opened but fails each write to it for lack of space. Six bytes stay
    // in the buffer, so the error appears at Close().
    TPrinterPathWriter writer("/dev/full", "1252");
    writer.Write("ticket");
    try {
        writer.Close();
        ADD_FAILURE() << "no error";
    } catch (const EFileError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write to file \"/dev/full\". No space left on device");
    }
    // Closed even though the flush failed: a second close has nothing left to do.
    EXPECT_NO_THROW(writer.Close());
}

TEST(PrinterPathDevice, FailingDestructorDoesNotThrow)
{
    // The destructor meets the same failure when it flushes. An exception leaving a destructor
    // would end the program, so the error must stay inside.
    EXPECT_NO_THROW({
        TPrinterPathWriter writer("/dev/full", "1252");
        writer.Write("ticket");
    });
}

TEST_F(PrinterPath, FifoReceivesExactBytes)
{
    const fs::path fifo = FDir / "printer";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO for writing waits for a reader, so the reader starts first, on its own
    // thread.
    std::thread reader([&] { received = ReadAll(fifo); });

    const std::string commands("\x1B\x61\x02\x0A\x1D\x56\x42\x00", 8);
    {
        TPrinterPathWriter writer(fifo.string(), "858");
        writer.WriteRaw(commands);
        writer.Write("\xE2\x82\xAC 5\r\n");
        writer.Close();
    }
    // Returns only because the writer has closed its end, which gives the reader its end of file.
    reader.join();
    EXPECT_EQ(received, commands + "\xD5 5\r\n");
}

TEST_F(PrinterPath, FifoWithoutReaderIsAnErrorNotASignal)
{
    const fs::path fifo = FDir / "gone";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opens the FIFO just long enough for the writer's own open to succeed, then closes it.
    std::thread reader([&] { ::close(::open(fifo.c_str(), O_RDONLY)); });

    TPrinterPathWriter writer(fifo.string(), "1252");
    reader.join(); // the only reader has closed its end
    // Writing to a FIFO without readers raises SIGPIPE, which by default would end the whole test
    // program; here it has to arrive as an error from Close().
    writer.Write("ticket");
    try {
        writer.Close();
        ADD_FAILURE() << "no error";
    } catch (const EFileError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write to file \"" + fifo.string() + "\". Broken pipe");
    }
}

// A printer that takes nothing (offline, out of paper, a FIFO nobody reads) must not hold the event handler: the
// open and every write give up at the time-out. Without it the writer would wait for good; the test then frees
// it by reading the FIFO, so that a fault shows as a failure rather than a hung suite.
TEST_F(PrinterPath, StuckPrinterGivesUpAtTheTimeout)
{
    const fs::path fifo = FDir / "stuck";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string expected = "Printer '" + fifo.string() + "' did not accept the ticket within 1 s";
    const struct
    {
        const char* Name;
        bool ReaderOpen; // a reader that has the FIFO open but reads nothing
    } cases[] = {{"nobody has the FIFO open", false}, {"the reader takes nothing", true}};
    for (const auto& c : cases) {
        // O_NONBLOCK lets this open return although there is no writer yet. With -1 nobody reads,
        // so the writer already waits in its open; otherwise it gets stuck once the pipe is full.
        const int reader = c.ReaderOpen ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        // Prints on another thread, so that this one can notice when the time-out does not work.
        // The error text comes back as the result.
        auto printed = std::async(std::launch::async, [&]() -> std::string {
            try {
                // The last argument is the time-out in seconds, the "1 s" of the expected message.
                TPrinterPathWriter writer(fifo.string(), "1252", 1);
                // Far more than the pipe holds.
                writer.WriteRaw(std::string(1 << 20, 'x'));
                writer.Close();
                return "no error";
            } catch (const EFileError& e) {
                return e.what();
            }
        });
        // 20 s is far more than the 1 s limit, which leaves room for a slow machine.
        if (printed.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << c.Name << ": still waiting for the printer";
            const int drain = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
            char buffer[65536];
            // Emptying the pipe lets the stuck writer go on; read returns 0 once the writer has
            // closed its end.
            while (::read(drain, buffer, sizeof(buffer)) > 0) {
            }
            ::close(drain);
        }
        // Waits for the writer to finish. The idle reader is closed after that, since closing it
        // earlier would turn the time-out into a broken pipe.
        EXPECT_EQ(printed.get(), expected) << c.Name;
        if (reader >= 0) {
            ::close(reader);
        }
    }
}

} // namespace
