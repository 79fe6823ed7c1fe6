#include "engine/platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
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

#include <cerrno>
#include <chrono>
#include <thread>

#include "engine/base/exceptions.h"

namespace platform {

namespace {

std::string AddressText(const sockaddr_in& addr) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text));
    return text;
}

}  // namespace

void IgnoreSigPipe() {
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

int ListenTcp(const std::string& ip, int port, std::string& boundIp, int& boundPort) {
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (ip.empty()) {
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) {
        throw EIdSocketError(EINVAL);
    }
    if (port < 0 || port > 65535) throw EIdSocketError(EINVAL);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw EIdSocketError(errno);
    int on = 1;
    // A stopped server must be able to listen on its port again at once.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // Accepted sockets inherit it, which saves a call per connection. Without
    // it a send that follows another (a CGI body after its header) would wait
    // for the peer's delayed ACK on a kept-alive connection.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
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
    sockaddr_in bound = {};
    socklen_t len = sizeof(bound);
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    boundIp = AddressText(bound);
    boundPort = ntohs(bound.sin_port);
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
        sockaddr_in peer = {};
        socklen_t len = sizeof(peer);
        int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd >= 0) {
            ends.RemoteIP = AddressText(peer);
            ends.RemotePort = ntohs(peer.sin_port);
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
    sockaddr_in local = {};
    socklen_t len = sizeof(local);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        ip.clear();
        port = 0;
        return;
    }
    ip = AddressText(local);
    port = ntohs(local.sin_port);
}

long Receive(int fd, void* buffer, std::size_t count) {
    while (true) {
        ssize_t n = ::recv(fd, buffer, count, 0);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -errno;
    }
}

long ReceiveWithin(int fd, void* buffer, std::size_t count, int timeoutMs) {
    if (timeoutMs < 0) return Receive(fd, buffer, count);
    while (true) {
        // Most reads find bytes waiting; the wait is only paid when there are none.
        ssize_t n = ::recv(fd, buffer, count, MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -errno;
        pollfd wait = {fd, POLLIN, 0};
        int ready = ::poll(&wait, 1, timeoutMs);
        if (ready == 0) return -ETIMEDOUT;
        if (ready < 0 && errno != EINTR) return -errno;
        // Whatever woke the wait (bytes, the close, an error) the next recv reports.
    }
}

void SendAll(int fd, const char* data, std::size_t count, bool more) {
    const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
    while (count > 0) {
        ssize_t n = ::send(fd, data, count, flags);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EIdSocketError(errno);
        }
        data += n;
        count -= static_cast<std::size_t>(n);
    }
}

void PushPending(int fd) {
    // Setting TCP_NODELAY again sends the frames held back at once.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

int64_t SendFileAll(int fd, int file, int64_t size, int64_t from) {
    int64_t sent = 0;
    off_t offset = static_cast<off_t>(from);
    while (sent < size) {
        ssize_t n = ::sendfile(fd, file, &offset, static_cast<std::size_t>(size - sent));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EIdSocketError(errno);
        }
        if (n == 0) break;  // the file shrank while it was being sent
        sent += n;
    }
    return sent;
}

void ShutdownSocket(int fd) {
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void ShutdownSending(int fd) {
    if (fd >= 0) ::shutdown(fd, SHUT_WR);
}

bool InputWaiting(int fd) {
    int waiting = 0;
    return fd >= 0 && ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

void CloseSocket(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace platform
