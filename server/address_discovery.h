#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/platform/host_addresses.h"

// The machine's address for the server window's status bar.

// The system services the discovery asks, replaceable in tests.
struct TAddressLookup {
    std::function<std::vector<TInterfaceAddress>()> ListInterfaces;
    // False when the host name cannot be obtained.
    std::function<bool(std::string& hostName)> HostName;
    // The IPv4 addresses of a name in the resolver's order; empty when it does
    // not resolve.
    std::function<std::vector<std::string>(const std::string& hostName)> ResolveIPv4;
};

// The platform's interface list, host name and resolver.
TAddressLookup SystemAddressLookup();

// The IPv4 address of active point-to-point interface number connectionNumber
// (from 1) among those named "ppp*"; "" when there is none, or when there are
// two or more.
std::string DialUpAddress(int connectionNumber, const TAddressLookup& lookup);
std::string DialUpAddress(int connectionNumber);
// The first IPv4 address of the host name, "127.0.0.1" when it does not resolve.
std::string HostAddress(const TAddressLookup& lookup);
std::string HostAddress();
// "Your IP -> " and the dial-up address, or the host address when that is
// empty or does not begin with a digit.
std::string AddressStatusText(const TAddressLookup& lookup);
std::string AddressStatusText();
