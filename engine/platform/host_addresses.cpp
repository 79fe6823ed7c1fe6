#include "engine/platform/host_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

std::vector<TInterfaceAddress> ListInterfaceAddresses() {
    std::vector<TInterfaceAddress> result;
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return result;
    for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_name == nullptr) continue;
        TInterfaceAddress e;
        e.Name = it->ifa_name;
        e.Active = (it->ifa_flags & IFF_UP) && (it->ifa_flags & IFF_RUNNING);
        e.PointToPoint = (it->ifa_flags & IFF_POINTOPOINT) != 0;
        if (it->ifa_addr != nullptr && it->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) e.IPv4 = text;
        }
        result.push_back(std::move(e));
    }
    ::freeifaddrs(list);
    return result;
}

bool LocalHostName(std::string& hostName) {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return false;
    hostName = buffer;
    return !hostName.empty();
}

std::vector<std::string> ResolveIPv4(const std::string& hostName) {
    std::vector<std::string> result;
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    if (::getaddrinfo(hostName.c_str(), nullptr, &hints, &found) != 0) return result;
    for (struct addrinfo* it = found; it != nullptr; it = it->ai_next) {
        if (it->ai_family != AF_INET || it->ai_addr == nullptr) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const struct sockaddr_in*>(it->ai_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) {
            result.push_back(text);
        }
    }
    ::freeaddrinfo(found);
    return result;
}
