#pragma once

#include <memory>
#include <string>
#include <string_view>

/// How long a printer path has to take a whole ticket, from the open to the close. A printer that is offline or
/// out of paper, or a FIFO that nobody reads, would otherwise hold the caller for good.
constexpr int PrinterAcceptTimeoutSeconds = 5;

/// A printer path opened for writing as a new file, with a text writer in one code page: a device such as
/// /dev/usb/lp0, a FIFO, or a plain file, which is created, or overwritten and cut to the new text when the writer
/// closes (nothing is ever appended). Text goes through a buffer of 4096 bytes, one per character in the
/// single-byte code pages of printers; printer commands go in as raw bytes, in order with the text. No byte-order
/// mark is written.
///
/// Close() flushes and closes and raises on failure; a writer that is destroyed unclosed (an error ended the
/// writing early) still flushes what it holds and closes the path, but cannot report a failure. Every failure
/// of the path raises EFileError naming the path and the system's reason. The path must take the whole text,
/// open and every write, within the time-out given at construction; after it, every call that would wait raises
/// EFileError "Printer '<path>' did not accept the ticket within N s". One thread at a time.
class TPrinterPathWriter
{
public:
    /// Raises ECodePageError for an unknown `codePage` (before the path is touched) and EFileError when the path
    /// cannot be opened (empty, missing folder, no rights, a device already in use). A FIFO without a reader is
    /// waited for, within the time-out.
    TPrinterPathWriter(const std::string& path, const std::string& codePage,
                       int acceptTimeoutSeconds = PrinterAcceptTimeoutSeconds);
    ~TPrinterPathWriter();
    TPrinterPathWriter(const TPrinterPathWriter&) = delete;
    TPrinterPathWriter& operator=(const TPrinterPathWriter&) = delete;

    /// UTF-8 text, converted to the code page; characters it cannot hold become "?".
    void Write(std::string_view utf8);
    /// Bytes written as they are (printer commands).
    void WriteRaw(std::string_view bytes);
    /// Writes out the buffer.
    void Flush();
    /// Flushes and closes; later calls do nothing. The path is closed even when the flush fails.
    void Close();

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};
