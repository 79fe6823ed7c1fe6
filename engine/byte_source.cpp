#include "engine/byte_source.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/base/exceptions.h"
#include "engine/platform/clock.h"

void TIdByteSource::SetRateFloor(int64_t bytesPerSecond, int windowMs, int graceMs) {
    FRateFloor = bytesPerSecond > 0 ? TIdRateFloor(bytesPerSecond, windowMs, graceMs,
                                                   platform::MonotonicMilliseconds())
                                    : TIdRateFloor();
    FRateFloorFailed = false;
}

void TIdByteSource::Counted(std::size_t bytes) {
    if (FRateFloor.Active()) FRateFloor.Count(platform::MonotonicMilliseconds(), bytes);
}

int TIdByteSource::WaitLimit() const {
    int64_t limit = -1;
    FRateFloorFailed = false;
    const bool floor = FRateFloor.Active();
    const int64_t now = FReadDeadline > 0 || floor ? platform::MonotonicMilliseconds() : 0;
    if (FReadDeadline > 0) {
        limit = FReadDeadline - now;
        if (limit <= 0) throw EIdReadTimeout();
    }
    if (FIdleTimeOut > 0 && (limit < 0 || FIdleTimeOut < limit)) limit = FIdleTimeOut;
    if (floor) {
        const int64_t left = FRateFloor.FailsAt(now) - now;
        if (limit < 0 || left <= limit) {
            FRateFloorFailed = true;
            if (left <= 0) throw EIdReadTimeout();
            limit = left;
        }
    }
    return static_cast<int>(std::min<int64_t>(limit, std::numeric_limits<int>::max()));
}

TIdMemorySource::TIdMemorySource(std::string bytes) {
    FPieces.push_back(std::move(bytes));
}

TIdMemorySource::TIdMemorySource(std::vector<std::string> pieces) : FPieces(std::move(pieces)) {}

std::size_t TIdMemorySource::Receive(char* buffer, std::size_t count) {
    // Nothing here waits, but a deadline already past holds as it does on a socket.
    WaitLimit();
    while (FPiece < FPieces.size() && FOffset == FPieces[FPiece].size()) {
        ++FPiece;
        FOffset = 0;
    }
    if (FPiece == FPieces.size()) {
        if (StallAtEnd) throw EIdReadTimeout();
        return 0;
    }
    const std::string& piece = FPieces[FPiece];
    const std::size_t n = std::min(count, piece.size() - FOffset);
    std::memcpy(buffer, piece.data() + FOffset, n);
    FOffset += n;
    ++FReads;
    Counted(n);
    return n;
}
