#include "server/address_discovery.h"

#include <set>

namespace {

bool StartsWithDigit(const std::string& text) {
    return !text.empty() && text[0] >= '0' && text[0] <= '9';
}

}  // namespace

std::string DialUpAddress(int connectionNumber, const TAddressLookup& lookup) {
    if (!lookup.ListInterfaces) return "";
    const std::vector<TInterfaceAddress> entries = lookup.ListInterfaces();
    // An interface shows up once per address family; count each name once.
    std::set<std::string> names;
    for (const TInterfaceAddress& e : entries) {
        if (e.Active && e.PointToPoint && e.Name.rfind("ppp", 0) == 0) names.insert(e.Name);
    }
    // The dial-up listing has room for one connection only: with two or more
    // it fails, and the caller falls back to the host address.
    if (names.size() != 1 || connectionNumber != 1) return "";
    const std::string& name = *names.begin();
    for (const TInterfaceAddress& e : entries) {
        if (e.Name == name && e.Active && e.PointToPoint && !e.IPv4.empty()) return e.IPv4;
    }
    return "";
}

std::string DialUpAddress(int connectionNumber) {
    return DialUpAddress(connectionNumber, SystemAddressLookup());
}

std::string HostAddress(const TAddressLookup& lookup) {
    std::string name;
    if (!lookup.HostName || !lookup.HostName(name) || !lookup.ResolveIPv4) return "127.0.0.1";
    const std::vector<std::string> addresses = lookup.ResolveIPv4(name);
    return addresses.empty() ? "127.0.0.1" : addresses.front();
}

std::string HostAddress() {
    return HostAddress(SystemAddressLookup());
}

std::string AddressStatusText(const TAddressLookup& lookup) {
    std::string address = DialUpAddress(1, lookup);
    if (!StartsWithDigit(address)) address = HostAddress(lookup);
    return "Your IP -> " + address;
}

std::string AddressStatusText() {
    return AddressStatusText(SystemAddressLookup());
}

TAddressLookup SystemAddressLookup() {
    return TAddressLookup{ListInterfaceAddresses, LocalHostName, ResolveIPv4};
}
