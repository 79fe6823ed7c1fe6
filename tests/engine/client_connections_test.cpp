#include "engine/client_connections.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/memory_transport.h"

TEST(ClientKey, AnIPv4AddressOrTheIPv6NetworkOfSixtyFourBitsIsOneClient) {
    struct Case {
        const char* name;
        const char* address;
        const char* key;
    };
    const Case cases[] = {
        {"IPv4", "192.0.2.7", "192.0.2.7"},
        {"loopback like any other", "127.0.0.1", "127.0.0.1"},
        {"another loopback address is another client", "127.0.0.2", "127.0.0.2"},
        {"IPv4-mapped IPv6 is the IPv4 address", "::ffff:192.0.2.7", "192.0.2.7"},
        {"mapped loopback", "::ffff:127.0.0.1", "127.0.0.1"},
        {"IPv6 cut to its /64", "2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"same /64, other host", "2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"next /64", "2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"written long", "2001:0db8:0001:0002:0000:0000:0000:0009", "2001:db8:1:2::/64"},
        {"IPv6 loopback", "::1", "::/64"},
        {"link-local with a zone", "fe80::1%eth0", "fe80::/64"},
        {"no address", "", ""},
        {"not an address", "not-an-address", "not-an-address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClientKeyOf(c.address), c.key);
    }
}

// Two connections per client and one waiting: the count's decisions in the
// order the server meets them, without sockets.
TEST(ClientConnections, AtTheCapTheOldestIdleGivesWayElseOneWaitsAndMoreAreRefused) {
    TIdClientConnections clients;
    clients.Start(2, 1, 60000);
    std::vector<std::unique_ptr<TMemoryTransport>> transports;
    std::vector<std::unique_ptr<TIdClientConnections::TTicket>> tickets;
    const auto admit = [&](const char* address) {
        transports.push_back(std::make_unique<TMemoryTransport>());
        tickets.push_back(std::make_unique<TIdClientConnections::TTicket>());
        return clients.Admit(*tickets.back(), address, *transports.back());
    };
    using A = TIdClientConnections::TAdmission;
    EXPECT_EQ(admit("10.0.0.1"), A::Served);
    EXPECT_EQ(admit("10.0.0.1"), A::Served);
    EXPECT_FALSE(tickets[1]->ReportCap);
    // Both kept and idle: a third closes the one idle longest.
    EXPECT_TRUE(clients.EnterIdle(*tickets[0]));
    EXPECT_TRUE(clients.EnterIdle(*tickets[1]));
    EXPECT_EQ(admit("::ffff:10.0.0.1"), A::Served);
    EXPECT_TRUE(tickets[2]->ReportCap);
    EXPECT_FALSE(transports[0]->IsOpen());
    EXPECT_TRUE(transports[1]->IsOpen());
    EXPECT_FALSE(clients.LeaveIdle(*tickets[0]));
    EXPECT_TRUE(clients.LeaveIdle(*tickets[1]));
    clients.Release(*tickets[0]);
    EXPECT_EQ(clients.OpenOf("10.0.0.1"), 2u);
    // None idle now: one waits, the next is refused; the cap is said once.
    EXPECT_EQ(admit("10.0.0.1"), A::Waiting);
    EXPECT_FALSE(tickets[3]->ReportCap);
    EXPECT_EQ(admit("10.0.0.1"), A::Refused);
    clients.Release(*tickets[4]);
    // Other clients are counted apart.
    EXPECT_EQ(admit("10.0.0.2"), A::Served);
    // A connection going idle while one waits gives it its place at once.
    EXPECT_FALSE(clients.EnterIdle(*tickets[1]));
    EXPECT_TRUE(transports[1]->IsOpen());  // it closes on its own thread
    EXPECT_TRUE(clients.WaitForRoom(*tickets[3]));
    clients.Release(*tickets[1]);
    EXPECT_EQ(clients.OpenOf("10.0.0.1"), 2u);
    for (std::size_t i = 2; i < tickets.size(); ++i) clients.Release(*tickets[i]);
    EXPECT_EQ(clients.ClientCount(), 0u);
}

TEST(ClientConnections, AWaitThatRunsOutOrAStopEndsItUnservedAndItsPlaceInLineGoes) {
    TIdClientConnections clients;
    clients.Start(1, 2, 1);
    TMemoryTransport a, b, c;
    TIdClientConnections::TTicket first, second, third;
    ASSERT_EQ(clients.Admit(first, "10.0.0.1", a), TIdClientConnections::TAdmission::Served);
    ASSERT_EQ(clients.Admit(second, "10.0.0.1", b), TIdClientConnections::TAdmission::Waiting);
    EXPECT_FALSE(clients.WaitForRoom(second));
    clients.Release(second);
    clients.Start(1, 2, 60000);
    ASSERT_EQ(clients.Admit(third, "10.0.0.1", c), TIdClientConnections::TAdmission::Waiting);
    clients.Stop();
    EXPECT_FALSE(clients.WaitForRoom(third));
    clients.Release(third);
    clients.Release(first);
    EXPECT_EQ(clients.ClientCount(), 0u);
}
