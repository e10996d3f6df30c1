#include "platform/print/PrinterPath.h"

#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/fd/UniqueFd.h"
#include "platform/print/CodePage.h"
#include "platform/print/FileError.h"

namespace {

constexpr std::size_t BufferSize = 4096;

/// Writes all of `data` to `fd`; returns 0 or the errno of the failure. A reader that closed a FIFO would raise
/// SIGPIPE and end the process; the signal is held back for this thread and the failure reported as EPIPE.
int WriteAll(int fd, const char* data, std::size_t size)
{
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);

    int error = 0;
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }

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
    TUniqueFd Fd;
    std::string Buffer;

    Impl(const std::string& path, const std::string& codePage) : Path(path), Converter(codePage) {}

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
        if (const int error = WriteAll(Fd.Get(), data, size)) {
            RaiseFileError("write to", Path, error);
        }
    }

    void Close()
    {
        if (!Fd.Valid()) {
            return;
        }
        try {
            Flush();
        } catch (const EFileError&) {
            Fd.Close();
            throw;
        }
        // A device may report a failed transfer only at close; the descriptor is gone either way.
        if (const int error = Fd.Close()) {
            RaiseFileError("close", Path, error);
        }
    }
};

TPrinterPathWriter::TPrinterPathWriter(const std::string& path, const std::string& codePage)
    : FImpl(std::make_unique<Impl>(path, codePage))
{
    // O_TRUNC empties a plain file and is ignored by devices and FIFOs.
    FImpl->Fd.Reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!FImpl->Fd.Valid()) {
        RaiseFileError("create", path, errno);
    }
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
