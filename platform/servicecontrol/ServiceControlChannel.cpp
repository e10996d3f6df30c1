/*
 * Serves one service's name on a Unix stream socket. The constructor claims the name, binds the
 * socket and starts the dispatcher thread, which takes one client at a time, reads a single line
 * and answers with a status line or "ERROR" and a code. SetStatus, callable from other threads,
 * replaces the shared status under a mutex and writes it to a file; the dispatcher works on copies
 * taken under the same mutex. The destructor wakes the dispatcher through a pipe and joins it
 * before the descriptors close.
 */
#include "platform/servicecontrol/ServiceControl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/fd/UniqueFd.h"
#include "platform/servicecontrol/ServiceRunTime.h"

using namespace servicecontrol;

namespace {

// Asks the kernel who is at the other end, so nothing the client sends can influence the answer. A
// failed lookup counts as a refusal.
bool PeerMayControl(int fd)
{
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        return false;
    }
    return peer.uid == 0 || peer.uid == ::geteuid();
}

// Pause and continue share one bit. An unlisted control maps to 0, which matches no mask and so
// ends as not accepted.
std::uint32_t AcceptBitOf(std::uint32_t control)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
        return SERVICE_ACCEPT_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
        return SERVICE_ACCEPT_PAUSE_CONTINUE;
    case SERVICE_CONTROL_SHUTDOWN:
        return SERVICE_ACCEPT_SHUTDOWN;
    default:
        return 0;
    }
}

} // namespace

struct TServiceControlChannel::Impl
{
    std::string Name;
    THandler Handler;
    mutable std::mutex Mutex;
    // Guarded by Mutex once the dispatcher runs.
    TServiceStatus Status;
    TUniqueFd ListenFd;
    // One byte written here makes Serve return.
    TPipe Wake;
    std::thread Dispatcher;

    void Serve();
    void Answer(int fd);
    std::string Handle(int fd, const std::string& request);
    void WriteStatusFile(const TServiceStatus& status);
};

TServiceControlChannel::TServiceControlChannel(const std::string& name, THandler handler)
    : FImpl(std::make_unique<Impl>())
{
    FImpl->Name = name;
    FImpl->Handler = std::move(handler);
    // Set before the dispatcher starts, so a query that comes ahead of the first SetStatus already
    // carries the process id.
    FImpl->Status.ProcessId = static_cast<std::uint32_t>(::getpid());
    MakeRunDir();

    // The claim outlives any socket file and this channel, so two processes can never both think they serve
    // the name, not even while one of them is still ending.
    if (!ClaimForThisProcess(name)) {
        throw EServiceError(ERROR_SERVICE_ALREADY_RUNNING);
    }

    // What is open so far closes with FImpl.
    const auto fail = [this](const std::string& what, int error = errno) {
        // The default argument reads errno at the moment of the call, so fail must directly follow
        // the failing system call. OpenPipe returns its error, which is therefore passed
        // explicitly.
        const std::string text = what + ": " + std::strerror(error);
        // A constructor that throws never reaches the destructor, so this has to be done here.
        EndServing(FImpl->Name);
        throw EServiceError(ERROR_ACCESS_DENIED, WindowsErrorText(ERROR_ACCESS_DENIED) + " (" + text + ")");
    };
    const std::string path = SocketPath(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal length is refused too, because the terminating zero copied below needs a byte of its
    // own.
    if (path.size() >= sizeof(address.sun_path)) {
        EndServing(name);
        throw EServiceError(ERROR_INVALID_NAME);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str()); // left by an instance that ended without cleaning up
    FImpl->ListenFd.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!FImpl->ListenFd.Valid()) {
        fail("socket");
    }
    if (::bind(FImpl->ListenFd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        fail(path);
    }
    if (::listen(FImpl->ListenFd.Get(), 16) != 0) {
        fail("listen");
    }
    if (const int error = OpenPipe(FImpl->Wake, O_CLOEXEC)) {
        fail("pipe", error);
    }
    // Started last, since Serve uses both the socket and the pipe at once. The thread holds a
    // plain pointer to Impl, which stays valid because the destructor joins first.
    FImpl->Dispatcher = std::thread([impl = FImpl.get()] { impl->Serve(); });
}

TServiceControlChannel::~TServiceControlChannel()
{
    const char wake = 1;
    if (::write(FImpl->Wake.Write.Get(), &wake, 1) < 0) {
        // The pipe cannot be full: it is written once.
    }
    // Waits for a request in progress, handler included, so the channel must not be destroyed from
    // its own handler. Closing the descriptors earlier would pull them from under poll.
    FImpl->Dispatcher.join();
    ::unlink(SocketPath(FImpl->Name).c_str());
    FImpl->ListenFd.Close();
    FImpl->Wake.Read.Close();
    FImpl->Wake.Write.Close();
    EndServing(FImpl->Name);
    // The claim stays with the process until it ends; its file stays too: removing it would let a newcomer lock
    // a fresh file while a late one locks the old.
}

void TServiceControlChannel::SetStatus(const TServiceStatus& status)
{
    // Held across the file write as well: concurrent callers share one temporary file name, and
    // the file must end up with the same status as memory.
    std::lock_guard<std::mutex> lock(FImpl->Mutex);
    FImpl->Status = status;
    FImpl->Status.ProcessId = static_cast<std::uint32_t>(::getpid());
    FImpl->WriteStatusFile(FImpl->Status);
}

TServiceStatus TServiceControlChannel::Status() const
{
    std::lock_guard<std::mutex> lock(FImpl->Mutex);
    return FImpl->Status;
}

void TServiceControlChannel::Impl::WriteStatusFile(const TServiceStatus& status)
{
    // Renamed into place so that a reader never sees half a line.
    const std::string path = StatusPath(Name);
    const std::string temporary = path + ".new";
    // If the file cannot be opened the previous one stays, and socket queries still answer from
    // memory.
    if (FILE* file = std::fopen(temporary.c_str(), "w")) {
        std::fprintf(file, "%s\n", FormatStatus(status).c_str());
        std::fclose(file);
        std::rename(temporary.c_str(), path.c_str());
    }
}

void TServiceControlChannel::Impl::Serve()
{
    for (;;) {
        pollfd fds[2] = {{ListenFd.Get(), POLLIN, 0}, {Wake.Read.Get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Checked before the listener, so waiting clients cannot delay shutdown.
        if (fds[1].revents != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            // The client is answered and closed before the next accept, so the handler never runs
            // twice at once.
            if (const TUniqueFd client(::accept4(ListenFd.Get(), nullptr, nullptr, SOCK_CLOEXEC)); client.Valid()) {
                Answer(client.Get());
            }
        }
    }
}

void TServiceControlChannel::Impl::Answer(int fd)
{
    // One short request per connection; a client that stalls must not stall the dispatcher for long.
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    std::string request;
    char buffer[128];
    // A line may arrive in pieces. The size is tested before each read, so a request holds at most
    // 255 + 128 = 383 bytes.
    while (request.find('\n') == std::string::npos && request.size() < 256) {
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        // Closed, failed or timed out before a full line: the client gets no reply.
        if (got <= 0) {
            return;
        }
        request.append(buffer, static_cast<std::size_t>(got));
    }
    request.resize(request.find('\n') == std::string::npos ? request.size() : request.find('\n'));
    const std::string reply = Handle(fd, request) + "\n";
    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}

std::string TServiceControlChannel::Impl::Handle(int fd, const std::string& request)
{
    auto error = [](std::uint32_t code) { return "ERROR " + std::to_string(code); };
    auto current = [this] {
        std::lock_guard<std::mutex> lock(Mutex);
        return Status;
    };
    // Answered before the peer check, so any client that can connect may read the status.
    if (request == "QUERY") {
        return FormatStatus(current());
    }
    if (request.rfind("CONTROL ", 0) != 0) {
        return error(ERROR_INVALID_PARAMETER);
    }
    if (!PeerMayControl(fd)) {
        return error(ERROR_ACCESS_DENIED);
    }
    // Skips the 8 characters of "CONTROL ". Text without digits gives 0, which the range check
    // below refuses.
    const auto control = static_cast<std::uint32_t>(std::strtoul(request.c_str() + 8, nullptr, 10));
    if (control < SERVICE_CONTROL_STOP || control > SERVICE_CONTROL_SHUTDOWN) {
        return error(ERROR_INVALID_PARAMETER);
    }
    const TServiceStatus status = current();
    // Answered from the last report in any state, without calling the handler.
    if (control == SERVICE_CONTROL_INTERROGATE) {
        return FormatStatus(status);
    }
    // The checks the Windows manager makes before a control reaches the service.
    if (status.CurrentState == SERVICE_STOPPED) {
        return error(ERROR_SERVICE_NOT_ACTIVE);
    }
    if (status.CurrentState == SERVICE_START_PENDING || status.CurrentState == SERVICE_STOP_PENDING) {
        return error(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    }
    // With stop and shutdown accepted the mask is 0x5; a pause needs 0x2, the result is 0 and the
    // client gets 1052.
    if ((status.ControlsAccepted & AcceptBitOf(control)) == 0) {
        return error(ERROR_INVALID_SERVICE_CONTROL);
    }
    // Called without the mutex, so the handler can itself call SetStatus; the reply below takes a
    // fresh copy to include that change. An empty handler counts as success.
    const std::uint32_t refused = Handler ? Handler(control) : NO_ERROR;
    if (refused != NO_ERROR) {
        return error(refused);
    }
    return FormatStatus(current());
}
