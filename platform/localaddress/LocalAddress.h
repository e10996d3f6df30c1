#pragma once

#include <string>
#include <vector>

/// The machine's IPv4 addresses in dotted form, in the order the system lists its interfaces, leaving out
/// loopback interfaces and interfaces that are down. Empty when there is none or the list cannot be read.
std::vector<std::string> LocalIPv4Addresses();
