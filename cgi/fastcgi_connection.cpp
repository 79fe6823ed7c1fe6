#include "cgi/fastcgi_connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

bool ParseFastCGIAddress(std::string_view text, TFastCGIAddress& address, std::string& error) {
    address = TFastCGIAddress{};
    address.Text = std::string(text);
    if (text.rfind("unix:", 0) == 0) {
        address.IsUnix = true;
        address.Path = std::string(text.substr(5));
        if (address.Path.empty() || address.Path.find('\0') != std::string::npos) {
            error = "no socket path after \"unix:\"";
            return false;
        }
        if (address.Path.size() >= sizeof(sockaddr_un{}.sun_path)) {
            error = "socket path longer than the system allows";
            return false;
        }
        return true;
    }
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) {
        error = "neither \"unix:PATH\" nor \"HOST:PORT\"";
        return false;
    }
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string_view port = text.substr(colon + 1);
    int value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < 1 ||
        value > 65535 || host.empty()) {
        error = "no port number after the host";
        return false;
    }
    address.Host = std::string(host);
    address.Port = value;
    return true;
}

TFastCGIConnection::TFastCGIConnection(TFastCGIAddress address) : FAddress(std::move(address)) {}

TFastCGIConnection::~TFastCGIConnection() {
    Close();
}

void TFastCGIConnection::Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
}

namespace {

// Waits for a non-blocking connect to finish; 0 or its errno.
int FinishConnect(int fd, int timeoutMs) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    while ((n = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    if (n == 0) return ETIMEDOUT;
    if (n < 0) return errno;
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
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
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    return 0;
}

}  // namespace

int TFastCGIConnection::Connect(int timeoutMs) {
    Close();
    if (FAddress.IsUnix) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, FAddress.Path.data(), FAddress.Path.size());
        return ConnectTo(reinterpret_cast<const sockaddr*>(&address), sizeof(address), AF_UNIX,
                         timeoutMs, FFd);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(FAddress.Port);
    const int lookup = getaddrinfo(FAddress.Host.c_str(), port.c_str(), &hints, &found);
    if (lookup != 0) return lookup == EAI_SYSTEM ? errno : EHOSTUNREACH;
    int error = EHOSTUNREACH;
    for (addrinfo* each = found; each != nullptr; each = each->ai_next) {
        error = ConnectTo(each->ai_addr, each->ai_addrlen, each->ai_family, timeoutMs, FFd);
        if (error == 0) break;
    }
    freeaddrinfo(found);
    return error;
}

bool TFastCGIConnection::PeerClosed() const {
    if (FFd < 0) return true;
    pollfd p{FFd, POLLIN, 0};
    return poll(&p, 1, 0) != 0;
}
