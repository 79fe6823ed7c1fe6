#include "engine/platform/port_holder.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace {

TEST(PortHolderTest, ListeningSocketsAreFoundByPortInTheKernelsTable) {
    // Port 8080 is 1F90; state 0A listens, 01 is an established connection.
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n"
        "   0: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        "
        "0 4711 1 0000000000000000 100 0 0 10 0\n"
        "   1: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        "
        "0 4712 1 0000000000000000 20 4 30 10 -1\n"
        "   2: 0100007F:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
        "0 4713 1 0000000000000000 100 0 0 10 0\n";
    EXPECT_EQ(ListeningInodes(table, 8080), std::vector<unsigned long>{4711});
    EXPECT_EQ(ListeningInodes(table, 80), std::vector<unsigned long>{4713});
    EXPECT_TRUE(ListeningInodes(table, 81).empty());
    EXPECT_TRUE(ListeningInodes("", 80).empty());
}

TEST(PortHolderTest, NamesTheProcessThatListens) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);

    const TPortHolder holder = FindPortHolder(port);
    std::ifstream comm("/proc/self/comm");
    std::string self;
    std::getline(comm, self);
    EXPECT_TRUE(holder.Found);
    EXPECT_EQ(holder.Pid, ::getpid());
    EXPECT_EQ(holder.Name, self);
    ::close(fd);
    EXPECT_FALSE(FindPortHolder(port).Found);
}

}  // namespace
