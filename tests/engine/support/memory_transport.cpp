#include "memory_transport.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/base/exceptions.h"

TMemoryTransport::TMemoryTransport(std::vector<std::string> input) : FInput(std::move(input)) {}

std::size_t TMemoryTransport::Receive(char* buffer, std::size_t count, int) {
    if (!FOpen) throw EIdClosedSocket();
    while (FPiece < FInput.size() && FInput[FPiece].empty()) ++FPiece;
    if (FPiece == FInput.size()) return 0;
    std::string& piece = FInput[FPiece];
    const std::size_t n = std::min(count, piece.size());
    std::memcpy(buffer, piece.data(), n);
    piece.erase(0, n);
    return n;
}

bool TMemoryTransport::InputWaiting() {
    for (std::size_t i = FPiece; i < FInput.size(); ++i)
        if (!FInput[i].empty()) return true;
    return false;
}

void TMemoryTransport::Append(const char* data, std::size_t count) {
    if (!FOpen || FSendingShut) throw EIdClosedSocket();
    if (FailAfter >= 0 && static_cast<int64_t>(FOutput.size() + count) > FailAfter) {
        FOutput.append(data, static_cast<std::size_t>(FailAfter) - FOutput.size());
        throw EIdSocketError(EPIPE);
    }
    FOutput.append(data, count);
}

void TMemoryTransport::Send(const char* data, std::size_t count, bool more) {
    ++FSends;
    Append(data, count);
    FHeldBack = more;
}

int64_t TMemoryTransport::SendFile(int file, int64_t offset, int64_t count) {
    ++FSends;
    char piece[4096];
    int64_t sent = 0;
    while (sent < count) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<int64_t>(count - sent, sizeof(piece)));
        const ssize_t n = ::pread(file, piece, want, static_cast<off_t>(offset + sent));
        if (n < 0) throw EIdSocketError(errno);
        if (n == 0) break;
        Append(piece, static_cast<std::size_t>(n));
        sent += n;
    }
    FHeldBack = false;
    return sent;
}
