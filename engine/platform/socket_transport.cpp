#include "engine/platform/socket_transport.h"

#include <cerrno>

#include "engine/base/exceptions.h"
#include "engine/platform/socket.h"

TIdSocketTransport::TIdSocketTransport(int fd, TIdEndPoint peer, TIdEndPoint local)
    : FSocket(fd), FPeer(std::move(peer)), FLocal(std::move(local)) {
    FLocalEndKnown = !FLocal.Address.empty();
}

TIdSocketTransport::~TIdSocketTransport() {
    Close();
}

std::size_t TIdSocketTransport::Receive(char* buffer, std::size_t count, int waitMs) {
    if (FPeerClosed) return 0;
    if (FSocket < 0) throw EIdClosedSocket();
    const long n = platform::ReceiveWithin(FSocket, buffer, count, waitMs);
    if (n == -ETIMEDOUT) throw EIdReadTimeout();
    if (n < 0) throw EIdSocketError(static_cast<int>(-n));
    if (n == 0) {
        // Later sends report the graceful close rather than a reset.
        FPeerClosed = true;
        Close();
    }
    return static_cast<std::size_t>(n);
}

bool TIdSocketTransport::InputWaiting() {
    if (FPeerClosed) return false;
    std::lock_guard<std::mutex> lock(FSocketLock);
    return platform::InputWaiting(FSocket);
}

void TIdSocketTransport::CheckWritable() const {
    if (FPeerClosed) throw EIdConnClosedGracefully();
    if (FSocket < 0) throw EIdClosedSocket();
}

void TIdSocketTransport::Send(const char* data, std::size_t count, bool more) {
    CheckWritable();
    FPendingPush = more;
    platform::SendAll(FSocket, data, count, more);
}

int64_t TIdSocketTransport::SendFile(int file, int64_t offset, int64_t count) {
    CheckWritable();
    int64_t sent = 0;
    try {
        sent = platform::SendFileAll(FSocket, file, count, offset);
    } catch (...) {
        Push();
        throw;
    }
    // The file's last piece has pushed a held-back header out with it, unless
    // nothing was sent.
    if (sent > 0) FPendingPush = false;
    Push();
    return sent;
}

void TIdSocketTransport::Push() {
    if (!FPendingPush) return;
    FPendingPush = false;
    std::lock_guard<std::mutex> lock(FSocketLock);
    if (FSocket >= 0) platform::PushPending(FSocket);
}

void TIdSocketTransport::ShutdownSending() {
    std::lock_guard<std::mutex> lock(FSocketLock);
    platform::ShutdownSending(FSocket);
}

void TIdSocketTransport::Close() {
    FPendingPush = false;
    std::lock_guard<std::mutex> lock(FSocketLock);
    platform::CloseSocket(FSocket);
    FSocket = -1;
}

bool TIdSocketTransport::IsOpen() const {
    std::lock_guard<std::mutex> lock(FSocketLock);
    return FSocket >= 0;
}

void TIdSocketTransport::ShutdownForStop() {
    std::lock_guard<std::mutex> lock(FSocketLock);
    platform::ShutdownSocket(FSocket);
}

const TIdEndPoint& TIdSocketTransport::LocalEnd() {
    if (!FLocalEndKnown) {
        std::lock_guard<std::mutex> lock(FSocketLock);
        if (FSocket >= 0) {
            platform::LocalEnd(FSocket, FLocal.Address, FLocal.Port);
            FLocalEndKnown = true;
        }
    }
    return FLocal;
}
