/*
 * Connects service processes and their managers through files in one run folder: a socket for
 * requests, a status file for the last report and a claim file whose lock shows that a process
 * holds the name. A process claims the name before serving it and keeps the lock until it ends,
 * even after EndServing. A manager asks over the socket, then looks for a claim holder, then reads
 * the status file. FormatStatus and ParseStatus define the one-line text that carries a status.
 */
#include "platform/servicecontrol/ServiceRunTime.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/convert/Convert.h"
#include "platform/fd/UniqueFd.h"

namespace servicecontrol {

namespace {

// Long enough for a loaded machine, short enough that a hung service does not hang the settings program.
constexpr int AnswerTimeoutSeconds = 5;

/// The claims this process holds, by file, each open (and locked) until the process ends, and whether a
/// channel of this process serves it now.
struct TClaims
{
    // Separates holding a name, which lasts until the process ends, from serving it, which can
    // stop and start again.
    struct TClaim
    {
        int Fd;
        bool Serving;
    };
    // Guards the map and the Serving flags, so two threads cannot both take the same name.
    std::mutex Mutex;
    std::map<std::string, TClaim> Fds;

    static TClaims& Instance()
    {
        static TClaims claims;
        return claims;
    }
};

} // namespace

std::string SocketPath(const std::string& name)
{
    // Lower case makes all spellings of a name meet at the same file, as the claim needs to keep a
    // second process out.
    return ServiceRunDir() + "/" + LowerCase(name) + ".sock";
}

std::string StatusPath(const std::string& name)
{
    return ServiceRunDir() + "/" + LowerCase(name) + ".status";
}

std::string ClaimPath(const std::string& name)
{
    return ServiceRunDir() + "/" + LowerCase(name) + ".pid";
}

bool ClaimForThisProcess(const std::string& name)
{
    const std::string path = ClaimPath(name);
    auto& claims = TClaims::Instance();
    std::lock_guard lock(claims.Mutex);
    // A name this process already holds is not locked again, as a second opening of the file would
    // conflict with its own lock. The exchange marks it as serving and gives the old flag: true
    // means already served, so the claim fails; false means it can be taken up again.
    if (const auto held = claims.Fds.find(path); held != claims.Fds.end()) {
        return !std::exchange(held->second.Serving, true);
    }
    TUniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
        throw EServiceError(ERROR_ACCESS_DENIED,
                            WindowsErrorText(ERROR_ACCESS_DENIED) + " (" + path + ": " + std::strerror(errno) + ")");
    }
    // False tells the caller that the name could not be taken, normally because another process
    // holds it.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd.Get(), 0) != 0 || ::write(fd.Get(), pid.data(), pid.size()) < 0) {
        // Informational only; the lock is what counts.
    }
    // Never closed: the kernel lets the claim go when the process ends, however it ends.
    claims.Fds.emplace(path, TClaims::TClaim{fd.Release(), true});
    return true;
}

void EndServing(const std::string& name)
{
    auto& claims = TClaims::Instance();
    std::lock_guard lock(claims.Mutex);
    // The lock stays, so other processes see the name as held until this one has really ended.
    if (const auto held = claims.Fds.find(ClaimPath(name)); held != claims.Fds.end()) {
        held->second.Serving = false;
    }
}

std::optional<std::uint32_t> OtherClaimHolder(const std::string& name)
{
    const std::string path = ClaimPath(name);
    {
        auto& claims = TClaims::Instance();
        std::lock_guard lock(claims.Mutex);
        // Testing this process's own claim through a new descriptor would meet its own lock and
        // report it as somebody else's.
        if (claims.Fds.count(path) != 0) {
            return std::nullopt;
        }
    }
    const TUniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid()) {
        return std::nullopt;
    }
    const int fd = file.Get();
    std::optional<std::uint32_t> holder;
    // Getting the shared lock proves that nobody holds the exclusive one, whatever process id the
    // file still contains. If the lock would block, the holder's id is read; an empty file gives
    // 0, meaning held by an unknown process.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
    } else if (errno == EWOULDBLOCK) {
        char text[32] = {};
        const ssize_t got = ::pread(fd, text, sizeof(text) - 1, 0);
        holder = got > 0 ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10)) : 0;
    }
    return holder;
}

std::string DatabaseLockPath()
{
    return ServiceRunDir() + "/ServicesActive.lock";
}

void MakeRunDir()
{
    // For "/run/tovrin" the search starts after the root slash, makes "/run" and leaves the last
    // part to the final call. Failures on parents are ignored, since that call then fails too and
    // reports the reason.
    const std::string dir = ServiceRunDir();
    // Parents are made as usual; only the run folder itself is kept private.
    for (std::size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
        ::mkdir(dir.substr(0, slash).c_str(), 0755);
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        throw EServiceError(ERROR_ACCESS_DENIED,
                            WindowsErrorText(ERROR_ACCESS_DENIED) + " (" + dir + ": " + std::strerror(errno) + ")");
    }
}

std::string FormatStatus(const TServiceStatus& s)
{
    // The order of the fields must match ParseStatus, which tells them apart by position alone.
    std::ostringstream out;
    out << "STATUS " << s.ServiceType << ' ' << s.CurrentState << ' ' << s.ControlsAccepted << ' ' << s.Win32ExitCode
        << ' ' << s.ServiceSpecificExitCode << ' ' << s.CheckPoint << ' ' << s.WaitHint << ' ' << s.ProcessId;
    return out.str();
}

std::optional<TServiceStatus> ParseStatus(const std::string& text)
{
    std::istringstream in(text);
    std::string word;
    TServiceStatus s;
    // A missing or non-numeric field rejects the whole line, so a partly written status is not
    // taken for a real one. Further words after the last field are ignored.
    if (!(in >> word) || word != "STATUS" ||
        !(in >> s.ServiceType >> s.CurrentState >> s.ControlsAccepted >> s.Win32ExitCode >> s.ServiceSpecificExitCode >>
          s.CheckPoint >> s.WaitHint >> s.ProcessId)) {
        return std::nullopt;
    }
    return s;
}

std::optional<TServiceStatus> AskService(const std::string& name, const std::string& request)
{
    const std::string path = SocketPath(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating NUL, which the copy below includes.
    if (path.size() >= sizeof(address.sun_path)) {
        throw EServiceError(ERROR_INVALID_NAME);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    const TUniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.Valid()) {
        throw EServiceError(ERROR_ACCESS_DENIED, std::string("socket: ") + std::strerror(errno));
    }
    const int fd = socket.Get();

    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        if (errno == EACCES || errno == EPERM) {
            throw EServiceError(ERROR_ACCESS_DENIED);
        }
        // No file, or a file left by a process that has ended: nobody serves the name.
        return std::nullopt;
    }
    timeval timeout{AnswerTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));

    const std::string line = request + "\n";
    // MSG_NOSIGNAL turns a closed connection into an error here; otherwise SIGPIPE could end the
    // calling program.
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            throw EServiceError(ERROR_SERVICE_REQUEST_TIMEOUT);
        }
        return std::nullopt; // the service closed its end while stopping
    }
    std::string reply;
    char buffer[256];
    // A stream may deliver the reply in pieces, so they are collected until the newline that ends
    // it.
    while (reply.find('\n') == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            throw EServiceError(ERROR_SERVICE_REQUEST_TIMEOUT);
        }
        if (got <= 0) {
            return std::nullopt; // ended while we asked
        }
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    reply.resize(reply.find('\n'));
    // "ERROR 1061" skips six characters and throws code 1061, so a refusal by the service reaches
    // the caller as an ordinary EServiceError.
    if (reply.rfind("ERROR ", 0) == 0) {
        throw EServiceError(static_cast<std::uint32_t>(std::strtoul(reply.c_str() + 6, nullptr, 10)));
    }
    auto status = ParseStatus(reply);
    // A reply that is neither an error nor a full status is treated like no proper answer in time.
    if (!status) {
        throw EServiceError(ERROR_SERVICE_REQUEST_TIMEOUT);
    }
    return status;
}

std::optional<TServiceStatus> LastReportedStatus(const std::string& name)
{
    std::ifstream in(StatusPath(name));
    std::string line;
    if (!std::getline(in, line)) {
        return std::nullopt;
    }
    return ParseStatus(line);
}

TServiceStatus StatusOfStoppedService(const std::string& name)
{
    // The state is not assigned below, so callers rely on the default of TServiceStatus for it.
    // The process id of the last report is not copied, because that process is gone.
    TServiceStatus stopped;
    const auto last = LastReportedStatus(name);
    if (!last) {
        stopped.Win32ExitCode = ERROR_SERVICE_NEVER_STARTED;
        return stopped;
    }
    stopped.ServiceType = last->ServiceType;
    if (last->CurrentState == SERVICE_STOPPED) {
        stopped.Win32ExitCode = last->Win32ExitCode;
        stopped.ServiceSpecificExitCode = last->ServiceSpecificExitCode;
    } else {
        // It ended without saying it had stopped.
        stopped.Win32ExitCode = ERROR_PROCESS_ABORTED;
    }
    return stopped;
}

bool ProcessAlive(std::uint32_t pid)
{
    // Signal 0 tests the process without disturbing it. Zero is excluded because kill would take
    // it as the caller's own process group.
    if (pid == 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) {
        return false;
    }
    // A detached service is reaped by init; where init does not reap, the zombie must not count as running.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content;
    std::getline(stat, content);
    // The command name may itself contain brackets and spaces, so the last bracket is the one to
    // trust. In "812 (a) b) Z 1" the state letter stands two places after it. If the file cannot
    // be read, the answer from kill stands.
    const auto close = content.rfind(')');
    return close == std::string::npos || close + 2 >= content.size() || content[close + 2] != 'Z';
}

} // namespace servicecontrol

std::string ServiceRunDir()
{
    // An unset or empty variable gives the default folder. Manager and service processes must see
    // the same value, or they look for each other's files in different places.
    const char* dir = std::getenv("TOVRIN_RUNDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/run/tovrin";
}
