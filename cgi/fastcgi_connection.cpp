#include "cgi/fastcgi_connection.h"

#include <charconv>

#include "engine/platform/socket.h"
#include "engine/platform/stream_socket.h"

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
        if (address.Path.size() > platform::UnixSocketPathLimit()) {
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
    platform::CloseSocket(FFd);
    FFd = -1;
}

int TFastCGIConnection::Connect(int timeoutMs) {
    Close();
    return FAddress.IsUnix ? platform::ConnectUnix(FAddress.Path, timeoutMs, FFd)
                           : platform::ConnectHost(FAddress.Host, FAddress.Port, timeoutMs, FFd);
}

bool TFastCGIConnection::PeerClosed() const {
    return FFd < 0 || platform::SocketReadable(FFd);
}
