#include "engine/platform/socket_transport.h"

#include <poll.h>
#include <algorithm>

#include <cerrno>
#include <utility>

#include "engine/base/exceptions.h"
#include "engine/platform/socket.h"

TIdSocketTransport::TIdSocketTransport(int fd, TIdEndPoint peer, TIdEndPoint local)
    : FSocket(fd, std::move(peer), std::move(local)) {}

std::size_t TIdSocketTransport::Receive(char* buffer, std::size_t count, int waitMs) {
    if (FPeerClosed) return 0;
    if (FSocket.Descriptor() < 0) throw EIdClosedSocket();
    if (FReceiveWoken) throw EIdReadTimeout();
    const long n = platform::ReceiveWithin(FSocket.Descriptor(), buffer, count, waitMs);
    if (n == -ETIMEDOUT || FReceiveWoken) throw EIdReadTimeout();
    if (n < 0) throw EIdSocketError(static_cast<int>(-n));
    if (n == 0) {
        // Later sends report the graceful close rather than a reset.
        FPeerClosed = true;
        Close();
    }
    return static_cast<std::size_t>(n);
}

bool TIdSocketTransport::InputWaiting() {
    return !FPeerClosed && !FReceiveWoken && FSocket.InputWaiting();
}

void TIdSocketTransport::WakeReceive() {
    FReceiveWoken = true;
    FSocket.ShutdownReceiving();
}

void TIdSocketTransport::CheckWritable() const {
    if (FPeerClosed) throw EIdConnClosedGracefully();
    if (FSocket.Descriptor() < 0) throw EIdClosedSocket();
}

void TIdSocketTransport::SendFailed(long result) {
    if (result == -ETIMEDOUT) throw EIdWriteTimeout();
    throw EIdSocketError(static_cast<int>(-result));
}

void TIdSocketTransport::WaitForRoom() {
    const int waited =
        platform::WaitForRoom(FSocket.Descriptor(), POLLOUT, SendPace(), FWritten, FTaken);
    if (waited != 0) SendFailed(waited);
}

void TIdSocketTransport::Send(const char* data, std::size_t count, bool more) {
    CheckWritable();
    FPendingPush = more;
    while (count > 0) {
        const long n = platform::SendSome(FSocket.Descriptor(), data, count, more);
        if (n == -EAGAIN) {
            WaitForRoom();
            continue;
        }
        if (n < 0) SendFailed(n);
        FWritten += static_cast<uint64_t>(n);
        data += n;
        count -= static_cast<std::size_t>(n);
    }
}

int64_t TIdSocketTransport::SendFile(int file, int64_t offset, int64_t count) {
    CheckWritable();
    int64_t sent = 0;
    try {
        while (sent < count) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<int64_t>(count - sent, int64_t{1} << 30));
            const long n = platform::SendFileSome(FSocket.Descriptor(), file, offset + sent, want);
            if (n == -EAGAIN) {
                WaitForRoom();
                continue;
            }
            if (n < 0) SendFailed(n);
            if (n == 0) break;  // the file shrank while it was being sent
            FWritten += static_cast<uint64_t>(n);
            sent += n;
        }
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
    FSocket.PushPending();
}

void TIdSocketTransport::ShutdownSending() {
    FSocket.ShutdownSending();
}

void TIdSocketTransport::Close() {
    FPendingPush = false;
    FSocket.Close();
}

void TIdSocketTransport::Reset() {
    FPendingPush = false;
    FSocket.Reset();
}
