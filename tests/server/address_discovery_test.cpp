#include "server/address_discovery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

TInterfaceAddress Entry(std::string name, std::string ipv4, bool active = true,
                        bool pointToPoint = true) {
    return TInterfaceAddress{std::move(name), active, pointToPoint, std::move(ipv4)};
}

TAddressLookup Lookup(std::vector<TInterfaceAddress> interfaces,
                      std::vector<std::string> hostAddresses, bool hostNameKnown = true) {
    TAddressLookup lookup;
    lookup.ListInterfaces = [interfaces] { return interfaces; };
    lookup.HostName = [hostNameKnown](std::string& name) {
        name = "workstation";
        return hostNameKnown;
    };
    lookup.ResolveIPv4 = [hostAddresses](const std::string& name) {
        return name == "workstation" ? hostAddresses : std::vector<std::string>{};
    };
    return lookup;
}

const TInterfaceAddress kLoopback = Entry("lo", "127.0.0.1", true, false);
const TInterfaceAddress kEthernet = Entry("eth0", "192.168.1.5", true, false);
const std::vector<std::string> kHost = {"192.168.1.5", "10.0.0.2"};

TEST(AddressDiscoveryTest, StatusTextPrefersOneDialUpConnection) {
    struct Case {
        const char* name;
        std::vector<TInterfaceAddress> interfaces;
        std::vector<std::string> host;
        std::string expected;
    };
    const Case kCases[] = {
        {"no dial-up: first host address", {kLoopback, kEthernet}, kHost, "Your IP -> 192.168.1.5"},
        {"one dial-up connection",
         {kLoopback, Entry("ppp0", "10.1.2.3")},
         kHost,
         "Your IP -> 10.1.2.3"},
        {"one connection listed once per family",
         {Entry("ppp0", ""), Entry("ppp0", "10.1.2.3")},
         kHost,
         "Your IP -> 10.1.2.3"},
        {"two dial-up connections: host address",
         {Entry("ppp0", "10.1.2.3"), Entry("ppp1", "10.9.9.9")},
         kHost,
         "Your IP -> 192.168.1.5"},
        {"inactive dial-up ignored",
         {Entry("ppp0", "10.1.2.3", false), Entry("ppp1", "10.9.9.9")},
         kHost,
         "Your IP -> 10.9.9.9"},
        {"point-to-point not named ppp",
         {Entry("tun0", "10.8.0.1")},
         kHost,
         "Your IP -> 192.168.1.5"},
        {"ppp name without point-to-point",
         {Entry("ppp0", "10.1.2.3", true, false)},
         kHost,
         "Your IP -> 192.168.1.5"},
        {"dial-up without an IPv4 address", {Entry("ppp0", "")}, kHost, "Your IP -> 192.168.1.5"},
        {"host name does not resolve", {kLoopback}, {}, "Your IP -> 127.0.0.1"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AddressStatusText(Lookup(c.interfaces, c.host)), c.expected);
    }
}

TEST(AddressDiscoveryTest, DialUpAddressCountsConnectionsFromOne) {
    const TAddressLookup one = Lookup({Entry("ppp0", "10.1.2.3")}, kHost);
    EXPECT_EQ(DialUpAddress(1, one), "10.1.2.3");
    EXPECT_EQ(DialUpAddress(2, one), "");
    EXPECT_EQ(DialUpAddress(0, one), "");
    EXPECT_EQ(DialUpAddress(1, Lookup({}, kHost)), "");
}

TEST(AddressDiscoveryTest, HostAddressFallsBackToLoopback) {
    EXPECT_EQ(HostAddress(Lookup({}, kHost)), "192.168.1.5");
    EXPECT_EQ(HostAddress(Lookup({}, {})), "127.0.0.1");
    EXPECT_EQ(HostAddress(Lookup({}, kHost, false)), "127.0.0.1");
}

TEST(AddressDiscoveryTest, SystemLookupGivesAnIPv4Address) {
    const std::string text = AddressStatusText();
    ASSERT_EQ(text.rfind("Your IP -> ", 0), 0u) << text;
    in_addr address;
    EXPECT_EQ(inet_pton(AF_INET, text.substr(11).c_str(), &address), 1) << text;
}

}  // namespace
