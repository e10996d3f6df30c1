#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

/// The reply to one probe request.
struct THttpProbeReply
{
    long Status = 0;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;

    /// The first header of that name, compared without regard to case.
    std::optional<std::string> Header(const std::string& name) const;
};

/// Sends one request with libcurl on a fresh connection: any method, the given header lines ("Name: value"),
/// no body. Raises std::runtime_error with libcurl's message when the transfer fails (nothing listens, ...).
THttpProbeReply HttpProbe(const std::string& method, const std::string& url,
                          const std::vector<std::string>& headers = {});

/// Whether this machine has the IPv6 loopback address ::1 (a machine or container may have IPv6 off).
bool HasIpv6Loopback();
