#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/rate_floor.h"

// Where the command loop's bytes come from: a connection's socket when
// serving, a buffer in tests and fuzzing, so that both run the same steps.
//
// A source carries a read deadline: a fixed point (the end of the header
// block's time) and an idle time (a body that must keep moving). A read that
// would wait past either raises EIdReadTimeout.
class TIdByteSource {
  public:
    TIdByteSource() = default;
    virtual ~TIdByteSource() = default;
    TIdByteSource(const TIdByteSource&) = delete;
    TIdByteSource& operator=(const TIdByteSource&) = delete;

    // Up to count bytes into buffer, waiting for at least one; 0 once the
    // sending side has closed.
    virtual std::size_t Receive(char* buffer, std::size_t count) = 0;

    // A point of platform::MonotonicMilliseconds; 0 for none.
    void SetReadDeadline(int64_t deadlineMs) { FReadDeadline = deadlineMs; }
    int64_t ReadDeadline() const { return FReadDeadline; }
    // The longest wait for the next bytes, in milliseconds; 0 for none.
    void SetIdleTimeOut(int idleMs) { FIdleTimeOut = idleMs; }
    int IdleTimeOut() const { return FIdleTimeOut; }
    void ClearDeadlines() {
        FReadDeadline = 0;
        FIdleTimeOut = 0;
        FRateFloor = TIdRateFloor();
        FRateFloorFailed = false;
    }
    // From now on, the bytes must keep to the floor; ClearDeadlines ends it.
    // A read that would wait past the moment it fails raises EIdReadTimeout
    // with RateFloorFailed() true.
    void SetRateFloor(int64_t bytesPerSecond, int windowMs, int graceMs);
    bool RateFloorFailed() const { return FRateFloorFailed; }
    // The source was closed to let a new connection in while the server
    // held its most connections; its reads raise EIdReadTimeout from then on.
    virtual bool ClosedToMakeRoom() const { return false; }
    const TIdRateFloor& RateFloor() const { return FRateFloor; }

  protected:
    // The wait the next read may take, from the deadline, the idle time and
    // the rate floor: negative for no limit. A deadline already past (or a
    // floor already failed) raises EIdReadTimeout.
    int WaitLimit() const;
    // Every read's bytes, for the rate floor.
    void Counted(std::size_t bytes);

  private:
    int64_t FReadDeadline = 0;
    int FIdleTimeOut = 0;
    TIdRateFloor FRateFloor;
    // Whether the floor set the wait WaitLimit gave last.
    mutable bool FRateFloorFailed = false;
};

// Bytes held in memory, handed out one piece per read at most, so a test can
// put a read boundary anywhere. After the last piece the source reports the
// close, or, when StallAtEnd, raises EIdReadTimeout as a silent peer would.
class TIdMemorySource : public TIdByteSource {
  public:
    explicit TIdMemorySource(std::string bytes);
    explicit TIdMemorySource(std::vector<std::string> pieces);

    std::size_t Receive(char* buffer, std::size_t count) override;

    bool StallAtEnd = false;
    // Reads that returned bytes so far.
    std::size_t Reads() const { return FReads; }

  private:
    std::vector<std::string> FPieces;
    std::size_t FPiece = 0;
    std::size_t FOffset = 0;
    std::size_t FReads = 0;
};
