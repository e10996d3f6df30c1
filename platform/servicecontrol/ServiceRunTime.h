#pragma once

#include "platform/servicecontrol/ServiceControl.h"

#include <optional>
#include <string>

// What both sides of the control socket share. Private to platform/servicecontrol.
namespace servicecontrol {

/// Service names compare without regard to case, so their files in the run folder are named in lower case.
std::string SocketPath(const std::string& name);
/// The last status a service reported, kept so that a stopped (or crashed) service still has exit codes.
std::string StatusPath(const std::string& name);
/// Held (flock) by the process that serves the name, for its whole life.
std::string ClaimPath(const std::string& name);
/// Claims `name` for this process until it ends, also after its channel has gone: a process that stopped serving
/// but has not ended (a thread still finishing its work) keeps the name from a second process. True when this
/// process may serve the name now; false when another process holds the claim or a channel of this process
/// serves it. Raises EServiceError 5 when the claim file cannot be made.
bool ClaimForThisProcess(const std::string& name);
/// A channel of this process no longer serves `name`; the claim stays.
void EndServing(const std::string& name);
/// The process id of another process that holds the claim of `name` (0 when it cannot be read); nullopt when no
/// other process holds it.
std::optional<std::uint32_t> OtherClaimHolder(const std::string& name);
/// Held (flock) by whoever locked the service database.
std::string DatabaseLockPath();
/// Creates the run folder (0700) when missing; ERROR_ACCESS_DENIED when it cannot.
void MakeRunDir();

std::string FormatStatus(const TServiceStatus& status);
std::optional<TServiceStatus> ParseStatus(const std::string& text);

/// Sends one request line to the service's dispatcher and returns its status reply; nullopt when nothing
/// listens there (the service is stopped). A reply "ERROR <code>" raises EServiceError with that code; a
/// dispatcher that does not answer in time raises ERROR_SERVICE_REQUEST_TIMEOUT.
std::optional<TServiceStatus> AskService(const std::string& name, const std::string& request);

/// The status the service reported last, as kept in its status file; nullopt when it never reported.
std::optional<TServiceStatus> LastReportedStatus(const std::string& name);

/// The status of a service whose dispatcher does not answer, from the status it reported last.
TServiceStatus StatusOfStoppedService(const std::string& name);

/// What CreateProcess runs for a service's command line: a quoted first word is the program. An unquoted
/// command with blanks is tried at each blank, shortest first, and the first part that names a file is the
/// program, the rest its arguments; when none does, the first word.
std::vector<std::string> ProgramArgv(const std::string& commandLine);

/// Runs `argv` detached from the caller (own session, stdio on /dev/null, working folder /), with
/// ServiceNameVariable set to `serviceName`, and returns its process id. Raises EServiceError 2, 5 or 193 when
/// the program cannot be executed.
std::uint32_t SpawnDetached(const std::vector<std::string>& argv, const std::string& serviceName);

/// True while `pid` names a process that has not ended (a zombie counts as ended).
bool ProcessAlive(std::uint32_t pid);

} // namespace servicecontrol
