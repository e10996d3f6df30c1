/*
 * Holds a service's settings and gives its event handlers their default behaviour. TServiceRun
 * reads the settings for each status it reports and calls the handlers on the service thread. The
 * default OnExecute keeps processing requests until the thread is marked terminated, which
 * TServiceRun does after an accepted stop or a shutdown.
 */
#include "platform/serviceapplication/ServiceApplication.h"

#include <cstdio>

#include <syslog.h>

#include "platform/serviceapplication/ServiceFramework.h"

TService::TService() : FImpl(std::make_unique<Impl>()) {}

TService::~TService() = default;

const std::string& TService::Name() const
{
    return FImpl->Name;
}

void TService::SetName(const std::string& name)
{
    FImpl->Name = name;
}

const std::string& TService::DisplayName() const
{
    // The fallback is chosen at each call, so a later SetName shows here as long as no display
    // name is set.
    return FImpl->DisplayName.empty() ? FImpl->Name : FImpl->DisplayName;
}

void TService::SetDisplayName(const std::string& displayName)
{
    FImpl->DisplayName = displayName;
}

std::uint32_t TService::WaitHint() const
{
    return FImpl->WaitHint;
}

void TService::SetWaitHint(std::uint32_t milliseconds)
{
    FImpl->WaitHint = milliseconds;
}

bool TService::AllowStop() const
{
    return FImpl->AllowStop;
}

void TService::SetAllowStop(bool allow)
{
    FImpl->AllowStop = allow;
}

bool TService::AllowPause() const
{
    return FImpl->AllowPause;
}

void TService::SetAllowPause(bool allow)
{
    FImpl->AllowPause = allow;
}

TServiceThread* TService::ServiceThread() const
{
    // RunService sets this before starting the service thread and clears it after the join; the
    // object is a local there and not owned here.
    return FImpl->Thread;
}

void TService::LogMessage(const std::string& message, TEventLogType type) const
{
    // The Windows application event log has no match here; syslog is where an administrator looks, and stderr
    // shows it to whoever ran the program by hand.
    const int priority = type == TEventLogType::Error     ? LOG_ERR
                         : type == TEventLogType::Warning ? LOG_WARNING
                                                          : LOG_INFO;
    ::syslog(LOG_DAEMON | priority, "%s: %s", Name().c_str(), message.c_str());
    std::fprintf(stderr, "%s: %s\n", Name().c_str(), message.c_str());
}

void TService::AfterInstall() {}

void TService::OnExecute(TServiceThread& thread)
{
    while (!thread.Terminated()) {
        thread.ProcessRequests(true);
    }
}

// TServiceRun passes the flag in as true, so leaving it alone accepts the stop; false keeps the
// service running or paused.
void TService::OnStop(bool&) {}

void TService::OnShutdown() {}

void TService::OnPause(bool&) {}

void TService::OnContinue(bool&) {}
