#include "engine/platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/base/exceptions.h"
#include "engine/transport.h"

namespace platform {

namespace {

// The address of an IPv4 or IPv6 end as text ("127.0.0.1", "::1") and its port.
void EndOf(const sockaddr_storage& addr, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(addr);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text));
        port = ntohs(v6.sin6_port);
    } else {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(addr);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text));
        port = ntohs(v4.sin_port);
    }
    ip = text;
}

// Waits for events on the socket at most timeoutMs (negative: without
// limit): 0 once something woke it, -ETIMEDOUT, or -errno.
int WaitUntilReady(int fd, short events, int timeoutMs) {
    pollfd wait = {fd, events, 0};
    while (true) {
        const int ready = ::poll(&wait, 1, timeoutMs);
        if (ready > 0) return 0;
        if (ready == 0) return -ETIMEDOUT;
        if (errno != EINTR) return -errno;
    }
}

}  // namespace

void IgnoreSigPipe() {
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

bool ReadAddressLiteral(const std::string& text, std::string& canonical) {
    char out[INET6_ADDRSTRLEN] = {};
    in_addr v4 = {};
    in6_addr v6 = {};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        inet_ntop(AF_INET, &v4, out, sizeof(out));
    } else if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        inet_ntop(AF_INET6, &v6, out, sizeof(out));
    } else {
        return false;
    }
    canonical = out;
    return true;
}

std::string AddressNetwork(const std::string& address, int ipv6PrefixBits) {
    char out[INET6_ADDRSTRLEN] = {};
    in_addr v4 = {};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        inet_ntop(AF_INET, &v4, out, sizeof(out));
        return out;
    }
    in6_addr v6 = {};
    const std::string bare = address.substr(0, address.find('%'));
    if (inet_pton(AF_INET6, bare.c_str(), &v6) != 1) return address;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, v6.s6_addr + 12, sizeof(v4));
        inet_ntop(AF_INET, &v4, out, sizeof(out));
        return out;
    }
    const int bits = ipv6PrefixBits < 0 ? 0 : ipv6PrefixBits > 128 ? 128 : ipv6PrefixBits;
    for (int i = 0; i < 16; ++i) {
        const int kept = bits - i * 8;
        if (kept <= 0)
            v6.s6_addr[i] = 0;
        else if (kept < 8)
            v6.s6_addr[i] &= static_cast<uint8_t>(0xff << (8 - kept));
    }
    inet_ntop(AF_INET6, &v6, out, sizeof(out));
    return std::string(out) + "/" + std::to_string(bits);
}

int ListenTcp(const std::string& ip, int port, std::string& boundIp, int& boundPort) {
    sockaddr_storage addr = {};
    socklen_t addrLength = 0;
    const bool v6 = ip.find(':') != std::string::npos;
    if (v6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(addr);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET6, ip.c_str(), &a.sin6_addr) != 1) throw EIdSocketError(EINVAL);
        addrLength = sizeof(a);
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(addr);
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (ip.empty())
            a.sin_addr.s_addr = htonl(INADDR_ANY);
        else if (inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1)
            throw EIdSocketError(EINVAL);
        addrLength = sizeof(a);
    }
    if (port < 0 || port > 65535) throw EIdSocketError(EINVAL);
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw EIdSocketError(errno);
    int on = 1;
    // "::" then takes IPv6 alone and binds beside 0.0.0.0 on the same port;
    // the IPv4 clients come through the IPv4 socket, with their own addresses.
    if (v6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
    // A stopped server must be able to listen on its port again at once.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // Accepted sockets inherit it, which saves a call per connection. Without
    // it a send that follows another (a CGI body after its header) would wait
    // for the peer's delayed ACK on a kept-alive connection.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), addrLength) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EADDRINUSE) throw EIdCouldNotBindSocket();
        if (err == EACCES)
            throw EIdCouldNotBindSocket(
                "Could not bind socket. Permission denied: ports below 1024 need root or the "
                "CAP_NET_BIND_SERVICE capability.");
        throw EIdSocketError(err);
    }
    if (::listen(fd, SOMAXCONN) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EADDRINUSE) throw EIdCouldNotBindSocket();
        throw EIdSocketError(err);
    }
    sockaddr_storage bound = {};
    socklen_t len = sizeof(bound);
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    EndOf(bound, boundIp, boundPort);
    return fd;
}

void SetAcceptTimeout(int listenFd, int timeoutMs) {
    // The receive time-out of a listening socket bounds accept.
    timeval limit = {};
    limit.tv_sec = timeoutMs / 1000;
    limit.tv_usec = (timeoutMs % 1000) * 1000;
    setsockopt(listenFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
}

int AcceptTcp(int listenFd, TSocketEnds& ends, const std::atomic<bool>& stopping) {
    while (true) {
        sockaddr_storage peer = {};
        socklen_t len = sizeof(peer);
        int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len,
                           SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            EndOf(peer, ends.RemoteIP, ends.RemotePort);
            return fd;
        }
        int err = errno;
        if (stopping.load()) return -1;
        switch (err) {
            case EAGAIN:
                return AcceptTimedOut;
            case EINTR:
            case ECONNABORTED:
            case EPROTO:
            case EPERM:
                continue;
            case EMFILE:
            case ENFILE:
            case ENOBUFS:
            case ENOMEM:
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            default:
                return -1;
        }
    }
}

void LocalEnd(int fd, std::string& ip, int& port) {
    sockaddr_storage local = {};
    socklen_t len = sizeof(local);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        ip.clear();
        port = 0;
        return;
    }
    EndOf(local, ip, port);
}

long Receive(int fd, void* buffer, std::size_t count) {
    while (true) {
        ssize_t n = ::recv(fd, buffer, count, 0);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -errno;
    }
}

long ReceiveWithin(int fd, void* buffer, std::size_t count, int timeoutMs) {
    while (true) {
        // Most reads find bytes waiting; the wait is only paid when there are none.
        ssize_t n = ::recv(fd, buffer, count, MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -errno;
        const int ready = WaitUntilReady(fd, POLLIN, timeoutMs);
        if (ready != 0) return ready;
        // Whatever woke the wait (bytes, the close, an error) the next recv reports.
    }
}

long SendSome(int fd, const char* data, std::size_t count, bool more) {
    const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0);
    while (true) {
        ssize_t n = ::send(fd, data, count, flags);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? -EAGAIN : -errno;
    }
}

int WaitForRoom(int fd, short events, TIdSendPace* pace, uint64_t written, uint64_t& taken) {
    if (pace == nullptr) return WaitUntilReady(fd, events, -1);
    // The kernel wakes a sender only once a good part of a large send buffer
    // is free again, which a slow but steady reader may take longer than the
    // pace allows; so the wait wakes now and then to count what the peer has
    // taken meanwhile.
    constexpr int kLookEveryMs = 1000;
    while (true) {
        int queued = 0;
        const uint64_t unsent =
            ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0 ? static_cast<uint64_t>(queued) : 0;
        const uint64_t nowTaken = written > unsent ? written - unsent : 0;
        if (nowTaken > taken) {
            pace->Taken(static_cast<std::size_t>(nowTaken - taken));
            taken = nowTaken;
        }
        const int limit = pace->WaitLimit();
        if (limit < 0) return WaitUntilReady(fd, events, -1);
        if (limit == 0) return -ETIMEDOUT;
        const int ready = WaitUntilReady(fd, events, std::min(limit, kLookEveryMs));
        if (ready != -ETIMEDOUT) return ready;
    }
}

void PushPending(int fd) {
    // Setting TCP_NODELAY again sends the frames held back at once.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

long SendFileSome(int fd, int file, int64_t offset, std::size_t count) {
    while (true) {
        off_t from = static_cast<off_t>(offset);
        ssize_t n = ::sendfile(fd, file, &from, count);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? -EAGAIN : -errno;
    }
}

void SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void ShutdownSocket(int fd) {
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void ShutdownSending(int fd) {
    if (fd >= 0) ::shutdown(fd, SHUT_WR);
}

void ShutdownReceiving(int fd) {
    if (fd >= 0) ::shutdown(fd, SHUT_RD);
}

bool AnyConnectionWaiting(const std::vector<int>& listenFds, int timeoutMs) {
    std::vector<pollfd> fds;
    fds.reserve(listenFds.size());
    for (int fd : listenFds) fds.push_back(pollfd{fd, POLLIN, 0});
    const int n = ::poll(fds.data(), fds.size(), timeoutMs);
    if (n <= 0) return false;
    for (const pollfd& p : fds)
        if ((p.revents & POLLIN) != 0) return true;
    return false;
}

bool InputWaiting(int fd) {
    int waiting = 0;
    return fd >= 0 && ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

void CloseSocket(int fd) {
    if (fd >= 0) ::close(fd);
}

void ResetSocket(int fd) {
    if (fd < 0) return;
    const linger now = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof(now));
    ::close(fd);
}

}  // namespace platform
