/*
 * Checks that each listed address is dotted IPv4 and not a loopback address; an empty list passes
 * too.
 */
#include "platform/localaddress/LocalAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LocalAddress, ListsUsableIPv4AddressesOnly)
{
    const std::vector<std::string> addresses = LocalIPv4Addresses();
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        in_addr parsed{};
        EXPECT_EQ(1, inet_pton(AF_INET, address.c_str(), &parsed)) << "dotted IPv4";
        // A search from position 0 matches only at the start.
        EXPECT_NE(0U, address.rfind("127.", 0)) << "no loopback address";
    }
}

} // namespace
