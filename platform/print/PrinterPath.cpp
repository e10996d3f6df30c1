#include "platform/print/PrinterPath.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd/UniqueFd.h"
#include "platform/print/CodePage.h"
#include "platform/print/FileError.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::size_t BufferSize = 4096;
/// What WriteAll returns when the deadline passed before the path took everything.
constexpr int TimedOut = -1;
/// How often a FIFO is asked again for a reader, and how long to wait for a device whose poll says ready while
/// its write still refuses.
constexpr int RetryMs = 10;

int MsUntil(TClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
}

bool IsFifo(const std::string& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

/// Writes all of `data` to the non-blocking `fd` by `deadline`; returns 0, TimedOut or the errno of the failure.
int WriteAll(int fd, const char* data, std::size_t size, TClock::time_point deadline)
{
    bool saidReady = false;
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                return errno;
            }
            // A printer that is offline or out of paper takes nothing: wait for room, but not past the deadline.
            const int left = MsUntil(deadline);
            if (left == 0) {
                return TimedOut;
            }
            pollfd room{fd, POLLOUT, 0};
            // Some devices cannot be polled and always say ready; do not spin on them.
            const int ready = saidReady ? ::poll(nullptr, 0, std::min(left, RetryMs)) : ::poll(&room, 1, left);
            saidReady = ready > 0 && !saidReady;
            continue;
        }
        saidReady = false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

/// WriteAll for a path that may raise SIGPIPE: a reader that closed a FIFO would end the process. The signal is
/// held back for this thread and the failure reported as EPIPE.
int WriteAllWithoutPipeSignal(int fd, const char* data, std::size_t size, TClock::time_point deadline)
{
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);

    const int error = WriteAll(fd, data, size, deadline);

    if (error == EPIPE && !wasPending) {
        const timespec noWait{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &noWait);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return error;
}

} // namespace

struct TPrinterPathWriter::Impl
{
    std::string Path;
    TCodePage Converter;
    int TimeoutSeconds;
    TClock::time_point Deadline;
    TUniqueFd Fd;
    std::string Buffer;
    /// A plain file, which can raise no SIGPIPE and is cut after the new ticket.
    bool PlainFile = false;
    /// The plain file's size before this ticket, and how much of the ticket is in it.
    off_t OldSize = 0;
    off_t Written = 0;
    bool WriteFailed = false;

    Impl(const std::string& path, const std::string& codePage, int timeoutSeconds)
        : Path(path), Converter(codePage), TimeoutSeconds(timeoutSeconds),
          Deadline(TClock::now() + std::chrono::seconds(timeoutSeconds))
    {
    }

    [[noreturn]] void RaiseTimedOut() const
    {
        throw EFileError("Printer '" + Path + "' did not accept the ticket within " + std::to_string(TimeoutSeconds) +
                         " s");
    }

    void Open()
    {
        // Non-blocking, so that neither a FIFO without a reader nor a device that does not answer can hold the
        // caller. A plain file is overwritten and cut to the new ticket at the close instead of being emptied
        // here: emptying a file whose blocks are still being written makes the file system write them out and
        // free them first, which costs more than the ticket itself.
        for (;;) {
            Fd.Reset(::open(Path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
            if (Fd.Valid()) {
                struct stat info
                {
                };
                PlainFile = ::fstat(Fd.Get(), &info) == 0 && S_ISREG(info.st_mode);
                OldSize = PlainFile ? info.st_size : 0;
                return;
            }
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            // A FIFO refuses a non-blocking writer until someone reads it: wait for a reader within the time-out.
            if (error != ENXIO || !IsFifo(Path)) {
                RaiseFileError("create", Path, error);
            }
            const int left = MsUntil(Deadline);
            if (left == 0) {
                RaiseTimedOut();
            }
            ::poll(nullptr, 0, std::min(left, RetryMs));
        }
    }

    void Put(const std::string& bytes)
    {
        if (Buffer.size() + bytes.size() > BufferSize) {
            Flush();
        }
        if (bytes.size() >= BufferSize) {
            Send(bytes.data(), bytes.size());
        } else {
            Buffer += bytes;
        }
    }

    void Flush()
    {
        // What failed to go out is dropped, so that a later flush or close does not send part of it again.
        std::string pending;
        pending.swap(Buffer);
        Send(pending.data(), pending.size());
    }

    void Send(const char* data, std::size_t size)
    {
        if (size == 0) {
            return;
        }
        if (!Fd.Valid()) {
            RaiseFileError("write to", Path, EBADF);
        }
        const int error = PlainFile ? WriteAll(Fd.Get(), data, size, Deadline)
                                    : WriteAllWithoutPipeSignal(Fd.Get(), data, size, Deadline);
        if (error == 0) {
            Written += static_cast<off_t>(size);
        } else {
            WriteFailed = true;
        }
        if (error == TimedOut) {
            RaiseTimedOut();
        }
        if (error != 0) {
            RaiseFileError("write to", Path, error);
        }
    }

    /// Cuts a plain file after the bytes this writer has put in, whatever it held before; false with errno on
    /// failure.
    bool CutToWritten() const
    {
        if (!PlainFile) {
            return true;
        }
        // After a failed write only the file knows how much of it went in.
        const off_t end = WriteFailed ? ::lseek(Fd.Get(), 0, SEEK_CUR) : Written;
        if (end < 0) {
            return false;
        }
        // Cutting at the end still costs the file system a truncation; most tickets are as long as the last.
        return end >= OldSize || ::ftruncate(Fd.Get(), end) == 0;
    }

    void Close()
    {
        if (!Fd.Valid()) {
            return;
        }
        try {
            Flush();
        } catch (const EFileError&) {
            CutToWritten();
            Fd.Close();
            throw;
        }
        if (!CutToWritten()) {
            const int error = errno;
            Fd.Close();
            RaiseFileError("write to", Path, error);
        }
        // A device may report a failed transfer only at close; the descriptor is gone either way.
        if (const int error = Fd.Close()) {
            RaiseFileError("close", Path, error);
        }
    }
};

TPrinterPathWriter::TPrinterPathWriter(const std::string& path, const std::string& codePage, int acceptTimeoutSeconds)
    : FImpl(std::make_unique<Impl>(path, codePage, acceptTimeoutSeconds))
{
    FImpl->Open();
    FImpl->Buffer.reserve(BufferSize);
}

TPrinterPathWriter::~TPrinterPathWriter()
{
    try {
        FImpl->Close();
    } catch (const EFileError&) {
        // Destroyed while another error leaves the caller: that error is the one to report.
    }
}

void TPrinterPathWriter::Write(std::string_view utf8)
{
    FImpl->Put(FImpl->Converter.Encode(utf8));
}

void TPrinterPathWriter::WriteRaw(std::string_view bytes)
{
    FImpl->Put(std::string(bytes));
}

void TPrinterPathWriter::Flush()
{
    FImpl->Flush();
}

void TPrinterPathWriter::Close()
{
    FImpl->Close();
}
