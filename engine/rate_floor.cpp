#include "engine/rate_floor.h"

#include <algorithm>
#include <limits>

TIdRateFloor::TIdRateFloor(int64_t bytesPerSecond, int windowMs, int graceMs, int64_t startMs)
    : FBytesPerSecond(bytesPerSecond),
      FWindowMs(std::max(windowMs, 1)),
      FGraceMs(graceMs),
      FStartMs(startMs) {}

void TIdRateFloor::Count(int64_t nowMs, std::size_t bytes) {
    if (!Active()) return;
    // The samples are made at the first count: most answers never wait for
    // their client, and their floor then costs no allocation.
    if (FSamples.empty()) FSamples.emplace_back(FStartMs, 0);
    FTotal += bytes;
    if (nowMs - FSamples.back().first < 100)
        FSamples.back().second = FTotal;
    else
        FSamples.emplace_back(nowMs, FTotal);
    // One sample before the window is kept: it tells what was counted by its start.
    while (FSamples.size() - FFirst > 2 && FSamples[FFirst + 1].first < nowMs - FWindowMs) ++FFirst;
    if (FFirst > 64 && FFirst * 2 > FSamples.size()) {
        FSamples.erase(FSamples.begin(), FSamples.begin() + static_cast<std::ptrdiff_t>(FFirst));
        FFirst = 0;
    }
}

uint64_t TIdRateFloor::CountedBy(int64_t t) const {
    uint64_t counted = 0;
    for (std::size_t i = FFirst; i < FSamples.size(); ++i) {
        const auto& [time, total] = FSamples[i];
        if (time > t) break;
        counted = total;
    }
    return counted;
}

bool TIdRateFloor::FailsAtTime(int64_t t) const {
    if (t < FStartMs + FGraceMs) return false;
    const int64_t span = std::min<int64_t>(FWindowMs, t - FStartMs);
    const uint64_t inWindow = FTotal - CountedBy(t - span);
    const double rate = static_cast<double>(FBytesPerSecond) / 1000.0;
    // A client ahead of the floor over the whole time may pause for what it
    // is ahead by: a reader that limits its rate takes what the buffers hold
    // at once and then waits, longer than the window, to bring its average
    // down to the rate it keeps.
    return static_cast<double>(inWindow) < rate * static_cast<double>(span) &&
           static_cast<double>(FTotal) < rate * static_cast<double>(t - FStartMs);
}

int64_t TIdRateFloor::FailsAt(int64_t nowMs) const {
    if (!Active()) return std::numeric_limits<int64_t>::max();
    int64_t lo = std::max(nowMs, FStartMs + FGraceMs);
    if (FailsAtTime(lo)) return lo;
    // Without more bytes the window empties and the whole time's average
    // falls below the floor: by then it fails for certain.
    const int64_t behind =
        FStartMs + static_cast<int64_t>(FTotal * 1000 / static_cast<uint64_t>(FBytesPerSecond)) + 1;
    int64_t hi =
        std::max({lo, (FSamples.empty() ? FStartMs : FSamples.back().first) + FWindowMs + 1,
                  FStartMs + FWindowMs + 1, behind});
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (FailsAtTime(mid))
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

std::string TIdRateFloor::Describe() const {
    return std::to_string(FBytesPerSecond) + " bytes/s over " + std::to_string(FWindowMs) + " ms";
}
