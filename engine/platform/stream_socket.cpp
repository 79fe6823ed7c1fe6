#include "engine/platform/stream_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Waits for a non-blocking connect to finish; 0 or its errno.
int FinishConnect(int fd, int timeoutMs) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    while ((n = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    if (n == 0) return ETIMEDOUT;
    if (n < 0) return errno;
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

int ConnectTo(const sockaddr* address, socklen_t length, int family, int timeoutMs, int& fd) {
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return errno;
    int error = 0;
    if (::connect(fd, address, length) != 0)
        error = (errno == EINPROGRESS || errno == EAGAIN) ? FinishConnect(fd, timeoutMs) : errno;
    if (error != 0) {
        ::close(fd);
        fd = -1;
        return error;
    }
    if (family != AF_UNIX) {
        // Records are written whole; waiting for more would only delay the request.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    return 0;
}

bool UnixAddress(const std::string& path, sockaddr_un& address) {
    address = sockaddr_un{};
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

}  // namespace

std::size_t UnixSocketPathLimit() {
    return sizeof(sockaddr_un{}.sun_path) - 1;
}

int ConnectUnix(const std::string& path, int timeoutMs, int& fd) {
    fd = -1;
    sockaddr_un address;
    if (!UnixAddress(path, address)) return ENAMETOOLONG;
    return ConnectTo(reinterpret_cast<const sockaddr*>(&address), sizeof(address), AF_UNIX,
                     timeoutMs, fd);
}

int ConnectHost(const std::string& host, int port, int timeoutMs, int& fd) {
    fd = -1;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int lookup = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (lookup != 0) return lookup == EAI_SYSTEM ? errno : EHOSTUNREACH;
    int error = EHOSTUNREACH;
    for (addrinfo* each = found; each != nullptr; each = each->ai_next) {
        error = ConnectTo(each->ai_addr, each->ai_addrlen, each->ai_family, timeoutMs, fd);
        if (error == 0) break;
    }
    ::freeaddrinfo(found);
    return error;
}

int ListenUnix(const std::string& path, std::string& error) {
    sockaddr_un address;
    if (!UnixAddress(path, address)) {
        error = "socket path too long: " + path;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("no socket: ") + std::strerror(errno);
        return -1;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, 64) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

int WaitSocket(int fd, bool forWrite, int timeoutMs, bool& readable, bool& writable) {
    pollfd p{fd, static_cast<short>(POLLIN | (forWrite ? POLLOUT : 0)), 0};
    int n;
    while ((n = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    if (n < 0) return -errno;
    readable = (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    writable = (p.revents & POLLOUT) != 0;
    return n;
}

bool SocketReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
}

long SendSome(int fd, const char* data, std::size_t size) {
    for (;;) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) return static_cast<long>(sent);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -errno;
    }
}

}  // namespace platform
