#include "engine/platform/tls_transport.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "engine/base/exceptions.h"
#include "engine/platform/clock.h"
#include "engine/platform/file_system.h"
#include "engine/platform/socket.h"

TIdTlsTransport::TIdTlsTransport(std::shared_ptr<const platform::TTlsServerContext> context, int fd,
                                 TIdEndPoint peer)
    : FSocket(fd, std::move(peer)), FContext(std::move(context)), FStream(*FContext, fd) {}

void TIdTlsTransport::Begin(int64_t deadlineMs) {
    int waitMs = -1;
    if (deadlineMs > 0) {
        const int64_t left = deadlineMs - platform::MonotonicMilliseconds();
        waitMs = left > 0 ? static_cast<int>(left) : 0;
    }
    std::string why;
    const int result = FStream.Handshake(waitMs, why);
    if (result == 0) return;
    if (result == -ETIMEDOUT) throw EIdReadTimeout();
    throw EIdSocketError(-result, "TLS handshake failed: " + why);
}

std::size_t TIdTlsTransport::Receive(char* buffer, std::size_t count, int waitMs) {
    if (FPeerClosed) return 0;
    if (!IsOpen()) throw EIdClosedSocket();
    if (FReceiveWoken) throw EIdReadTimeout();
    const long n = FStream.ReceiveWithin(buffer, count, waitMs);
    if (n == -ETIMEDOUT || FReceiveWoken) throw EIdReadTimeout();
    if (n < 0) throw EIdSocketError(static_cast<int>(-n));
    if (n == 0) {
        FPeerClosed = true;
        Close();
    }
    return static_cast<std::size_t>(n);
}

bool TIdTlsTransport::InputWaiting() {
    return IsOpen() && !FPeerClosed && !FReceiveWoken && FStream.InputWaiting();
}

void TIdTlsTransport::WakeReceive() {
    FReceiveWoken = true;
    FSocket.ShutdownReceiving();
}

void TIdTlsTransport::CheckWritable() const {
    if (FPeerClosed) throw EIdConnClosedGracefully();
    if (!IsOpen()) throw EIdClosedSocket();
}

void TIdTlsTransport::Send(const char* data, std::size_t count, bool more) {
    CheckWritable();
    if (more || !FHeld.empty()) {
        FHeld.append(data, count);
        if (more) return;
        std::string all;
        all.swap(FHeld);
        FStream.SendAll(all.data(), all.size(), SendPace());
        return;
    }
    FStream.SendAll(data, count, SendPace());
}

int64_t TIdTlsTransport::SendFile(int file, int64_t offset, int64_t count) {
    CheckWritable();
    int64_t sent = 0;
    if (!FHeld.empty()) {
        // The held header and the file's first piece go in one record.
        std::string first;
        first.swap(FHeld);
        const std::size_t header = first.size();
        const std::size_t piece =
            static_cast<std::size_t>(std::min<int64_t>(count, 16 * 1024 - 512));
        first.resize(header + piece);
        const int64_t n = ReadFileAt(file, first.data() + header, piece, offset);
        if (n < 0) throw EIdSocketError(errno);
        first.resize(header + static_cast<std::size_t>(n));
        FStream.SendAll(first.data(), first.size(), SendPace());
        sent = n;
        if (n < static_cast<int64_t>(piece)) return sent;
    }
    return sent + FStream.SendFile(file, offset + sent, count - sent, SendPace());
}

void TIdTlsTransport::Push() {
    if (FHeld.empty() || !IsOpen() || FPeerClosed) return;
    std::string all;
    all.swap(FHeld);
    FStream.SendAll(all.data(), all.size(), SendPace());
}

void TIdTlsTransport::ShutdownSending() {
    if (!IsOpen()) return;
    try {
        Push();
    } catch (const EIdException&) {
    }
    FStream.ShutdownSending();
}

void TIdTlsTransport::Close() {
    FSocket.Close();
}
