#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/byte_source.h"
#include "engine/limits.h"
#include "engine/streams.h"
#include "engine/text_list.h"

// Line and block reads through a buffer over a byte source: what the command
// loop reads a request with, whatever the bytes come from.
class TIdByteReader {
  public:
    explicit TIdByteReader(TIdByteSource& source, std::size_t bufferSize = limits::ReadBufferSize);
    TIdByteReader(const TIdByteReader&) = delete;
    TIdByteReader& operator=(const TIdByteReader&) = delete;

    std::size_t MaxLineLength = limits::MaxLineLength;
    // What one ReadHeaderLines may hold: its lines' bytes (line ends not
    // counted) plus HeaderLineCost for each line, and its count of lines.
    std::size_t MaxHeaderBlockSize = limits::MaxHeaderBlockSize;
    std::size_t MaxHeaderLines = limits::MaxHeaderLines;

    TIdByteSource& Source() { return FSource; }

    // Bytes up to LF, without it and without a CR just before it. Over
    // MaxLineLength: EIdReadLnMaxLineLengthExceeded; the source closed first:
    // EIdConnClosedGracefully.
    std::string ReadLine();
    // Lines up to an empty one (not stored); a leading ".." loses one dot.
    // Past either bound of the block: EIdHeaderBlockTooLarge.
    void ReadHeaderLines(TStringList& list);
    // Exactly count bytes; a negative count reads until the source closes.
    void ReadIntoStream(TStream& stream, int64_t count);
    // Waits for a first byte when none is buffered; false once the source
    // has closed instead. Raises what a read would (EIdReadTimeout).
    bool WaitForInput() { return FStart != FEnd || Fill(); }
    // Bytes already received and not yet read.
    std::size_t Buffered() const { return FEnd - FStart; }
    // The same bytes, for a caller that parses them where they lie; Skip
    // reads count of them (at most Buffered()).
    std::string_view Peek() const { return {FBuffer.get() + FStart, FEnd - FStart}; }
    void Skip(std::size_t count) { FStart += count; }
    // Every byte received from the source so far.
    uint64_t Received() const { return FReceived; }

  private:
    // False once the source has closed.
    bool Fill();

    TIdByteSource& FSource;
    std::unique_ptr<char[]> FBuffer;
    std::size_t FSize;
    std::size_t FStart = 0, FEnd = 0;
    bool FClosed = false;
    uint64_t FReceived = 0;
};
