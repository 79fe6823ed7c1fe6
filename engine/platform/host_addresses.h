#pragma once

#include <string>
#include <vector>

// What the system knows of this machine's own addresses.

// One address entry of one network interface.
struct TInterfaceAddress {
    std::string Name;     // "ppp0", "eth0", ...
    bool Active = false;  // up and running
    bool PointToPoint = false;
    std::string IPv4;  // dotted text; empty for entries of other families
};

// Every entry of every interface (getifaddrs); empty when the list cannot be read.
std::vector<TInterfaceAddress> ListInterfaceAddresses();
// False when the host name cannot be obtained or is empty.
bool LocalHostName(std::string& hostName);
// The IPv4 addresses of a name in the resolver's order; empty when it does not resolve.
std::vector<std::string> ResolveIPv4(const std::string& hostName);
