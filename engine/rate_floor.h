#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A floor under the rate at which a connection's bytes move, a request body
// arriving or an answer taken by its client: once the grace time since the
// start has passed, the bytes of the last window (or of the whole time, while
// that is shorter) must come to at least bytesPerSecond on average, unless
// those of the whole time do. It has no
// total deadline, so a transfer of any size at a normal rate always goes
// through, while a client that moves a byte now and then is told apart from
// one that moves them at a normal rate. Times in milliseconds of any one clock.
class TIdRateFloor {
  public:
    TIdRateFloor() = default;
    TIdRateFloor(int64_t bytesPerSecond, int windowMs, int graceMs, int64_t startMs);

    bool Active() const { return FBytesPerSecond > 0; }
    void Count(int64_t nowMs, std::size_t bytes);
    // The first moment from nowMs on at which the floor fails unless more
    // bytes come; nowMs itself when it fails already, INT64_MAX without a floor.
    int64_t FailsAt(int64_t nowMs) const;
    std::string Describe() const;

  private:
    bool FailsAtTime(int64_t t) const;
    uint64_t CountedBy(int64_t t) const;

    int64_t FBytesPerSecond = 0;
    int FWindowMs = 0;
    int FGraceMs = 0;
    int64_t FStartMs = 0;
    uint64_t FTotal = 0;
    // (time, bytes counted by then), a sample per tenth of a second at most,
    // from FFirst on; the ones before it have left the window.
    std::vector<std::pair<int64_t, uint64_t>> FSamples;
    std::size_t FFirst = 0;
};
