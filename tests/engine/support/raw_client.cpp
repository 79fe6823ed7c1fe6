#include "raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "engine/tcp_server.h"

namespace {
constexpr int kReadTimeoutMs = 20000;
}

RawClient::RawClient(int port, const char* ip) {
    Connect(port, ip, nullptr);
}

RawClient::RawClient(int port, const char* ip, const char* from) {
    Connect(port, ip, from);
}

void RawClient::Connect(int port, const char* ip, const char* from) {
    sockaddr_storage addr = {}, local = {};
    socklen_t length = 0;
    if (std::strchr(ip, ':') != nullptr) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(addr);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, ip, &v6.sin6_addr);
        if (from) {
            auto& l6 = reinterpret_cast<sockaddr_in6&>(local);
            l6.sin6_family = AF_INET6;
            inet_pton(AF_INET6, from, &l6.sin6_addr);
        }
        length = sizeof(v6);
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(addr);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, ip, &v4.sin_addr);
        if (from) {
            auto& l4 = reinterpret_cast<sockaddr_in&>(local);
            l4.sin_family = AF_INET;
            inet_pton(AF_INET, from, &l4.sin_addr);
        }
        length = sizeof(v4);
    }
    FFd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if ((from && ::bind(FFd, reinterpret_cast<sockaddr*>(&local), length) != 0) ||
        ::connect(FFd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
        ::close(FFd);
        FFd = -1;
    }
}

RawClient::~RawClient() {
    if (FFd >= 0) ::close(FFd);
}

void RawClient::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void RawClient::ShutdownSend() {
    ::shutdown(FFd, SHUT_WR);
}

bool RawClient::ReadSome(std::string& into, int* endError) {
    pollfd p = {FFd, POLLIN, 0};
    if (::poll(&p, 1, kReadTimeoutMs) <= 0) {
        if (endError) *endError = ETIMEDOUT;
        return false;
    }
    char buffer[65536];
    ssize_t n = ::recv(FFd, buffer, sizeof(buffer), 0);
    if (n <= 0) {
        if (endError) *endError = n == 0 ? 0 : errno;
        return false;
    }
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::string RawClient::ReadAll() {
    std::string result;
    while (ReadSome(result)) {
    }
    return result;
}

std::string RawClient::ReadAll(int& endError) {
    std::string result;
    while (ReadSome(result, &endError)) {
    }
    return result;
}

std::string RawClient::ReadResponse() {
    std::string result;
    std::size_t end;
    while ((end = result.find("\r\n\r\n")) == std::string::npos)
        if (!ReadSome(result)) return result;
    std::size_t length = 0;
    std::size_t p = result.find("Content-Length: ");
    if (p != std::string::npos && p < end)
        length = std::strtoul(result.c_str() + p + 16, nullptr, 10);
    while (result.size() < end + 4 + length)
        if (!ReadSome(result)) break;
    return result;
}

void RawClient::Reset() {
    linger l = {1, 0};
    ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    ::close(FFd);
    FFd = -1;
}

bool RawClient::WaitClosed() {
    pollfd p = {FFd, POLLIN, 0};
    if (::poll(&p, 1, kReadTimeoutMs) <= 0) return false;
    char c;
    return ::recv(FFd, &c, 1, 0) <= 0;
}

std::size_t LargestSendBuffer() {
    std::ifstream values("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t least = 0, initial = 0, most = 4 << 20;
    values >> least >> initial >> most;
    return most;
}

std::string Exchange(int port, std::string_view request) {
    RawClient client(port);
    if (!client.Connected()) return "<no connection>";
    client.Send(request);
    return client.ReadAll();
}

ConnectionPair MakeConnectionPair() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    ConnectionPair pair;
    TIdSocketHandle binding;
    binding.IP = "127.0.0.1";
    binding.Port = 8080;
    binding.RemoteAddress = "127.0.0.1";
    binding.RemotePort = 40000;
    pair.Connection = std::make_unique<TIdTCPServerConnection>(fds[0], binding);
    pair.Peer = std::make_unique<RawClient>(RawClient::Adopt{fds[1]});
    return pair;
}
