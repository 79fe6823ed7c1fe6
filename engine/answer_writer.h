#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/limits.h"
#include "engine/rate_floor.h"
#include "engine/transport.h"

class TIdHTTPResponseInfo;

// Writes answers on a connection's transport: the one place where an answer
// becomes bytes. Producers fill a response record; this frames it (status
// line, header block, Content-Length, cookies), sends its body or, for HEAD,
// none, and tells whether the connection stays open after it.
class TIdAnswerWriter {
  public:
    explicit TIdAnswerWriter(TIdTransport& transport) : FTransport(transport) {}
    TIdAnswerWriter(const TIdAnswerWriter&) = delete;
    TIdAnswerWriter& operator=(const TIdAnswerWriter&) = delete;

    // Pieces a body stream other than a file is sent in.
    std::size_t SendBufferSize = limits::SendBufferSize;
    // The floor under the rate at which the client takes each answer
    // (TIdRateFloor, from the answer's first byte); 0 bytes per second for
    // none. Below it the send gives up with EIdWriteTimeout, and the
    // connection can carry nothing more.
    int64_t MinimumRate = 0;
    int MinimumRateWindowMs = limits::MinimumRateWindowMs;
    int MinimumRateGraceMs = limits::MinimumRateGraceMs;

    // The whole answer, once: a second call raises EIdHTTPHeaderAlreadyWritten.
    // A body whose length is unset is announced with its own length; the body
    // is released once sent. Returns whether the connection closes after it.
    bool Write(TIdHTTPResponseInfo& response);
    // An interim answer that precedes the real one ("100 Continue").
    void WriteInterim(std::string_view statusLineAndHeader);

    // Every byte handed to the transport by this writer.
    int64_t BytesSent() const { return FBytesSent; }
    TIdTransport& Transport() { return FTransport; }
    // The floor of the answer written last, to name it.
    const TIdRateFloor& SendFloor() const { return FPace.Floor; }
    // Adds the bytes the client takes to counter too (nullptr: none); it
    // may be read from another thread meanwhile.
    void CountTakenInto(std::atomic<uint64_t>* counter) { FPace.Counter = counter; }

  private:
    // The rate floor as the transport's send pace.
    class TFloorPace final : public TIdSendPace {
      public:
        void Taken(std::size_t bytes) override;
        int WaitLimit() override;
        TIdRateFloor Floor;
        std::atomic<uint64_t>* Counter = nullptr;
    };
    class TPacedAnswer;

    void Send(std::string_view bytes, bool more);
    int64_t SendBody(TIdHTTPResponseInfo& response);

    TIdTransport& FTransport;
    int64_t FBytesSent = 0;
    TFloorPace FPace;
};
