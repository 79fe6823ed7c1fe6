#include "engine/platform/name_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "engine/base/exceptions.h"

std::string ReverseLookup(std::string_view address) {
    const std::string text(address);
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (text.find('\0') == std::string::npos &&
        inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof(sockaddr_in);
    } else if (text.find('\0') == std::string::npos &&
               inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof(sockaddr_in6);
    } else {
        throw EIdSocketError(EINVAL);
    }
    char host[NI_MAXHOST];
    const int rc = getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host, sizeof(host),
                               nullptr, 0, NI_NAMEREQD);
    if (rc != 0) {
        if (rc == EAI_SYSTEM) throw EIdSocketError(errno);
        throw EIdSocketError(rc, gai_strerror(rc));
    }
    return host;
}

std::string ReverseLookupOrAddress(std::string_view address) {
    try {
        return ReverseLookup(address);
    } catch (const EIdSocketError&) {
        return std::string(address);
    }
}
