#include "engine/byte_reader.h"

#include <algorithm>
#include <cstring>

#include "engine/base/exceptions.h"

TIdByteReader::TIdByteReader(TIdByteSource& source, std::size_t bufferSize)
    : FSource(source),
      // Left unfilled: only received bytes are ever read from it.
      FBuffer(new char[std::max<std::size_t>(bufferSize, 1)]),
      FSize(std::max<std::size_t>(bufferSize, 1)) {}

bool TIdByteReader::Fill() {
    if (FClosed) return false;
    FStart = FEnd = 0;
    const std::size_t n = FSource.Receive(FBuffer.get(), FSize);
    if (n == 0) {
        FClosed = true;
        return false;
    }
    FEnd = n;
    FReceived += n;
    return true;
}

std::string TIdByteReader::ReadLine() {
    std::string line;
    while (true) {
        if (FStart == FEnd && !Fill()) throw EIdConnClosedGracefully();
        const char* begin = FBuffer.get() + FStart;
        const char* end = FBuffer.get() + FEnd;
        const char* lf = static_cast<const char*>(
            std::memchr(begin, '\n', static_cast<std::size_t>(end - begin)));
        if (lf) {
            line.append(begin, lf);
            FStart += static_cast<std::size_t>(lf - begin) + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() > MaxLineLength) throw EIdReadLnMaxLineLengthExceeded();
            return line;
        }
        line.append(begin, end);
        FStart = FEnd;
        // One more byte is allowed for a CR that the LF will drop.
        if (line.size() > MaxLineLength + 1) throw EIdReadLnMaxLineLengthExceeded();
    }
}

void TIdByteReader::ReadHeaderLines(TStringList& list) {
    std::size_t total = 0;
    std::size_t lines = 0;
    while (true) {
        std::string line = ReadLine();
        if (line.empty()) return;
        total += line.size() + limits::HeaderLineCost;
        if (total > MaxHeaderBlockSize || ++lines > MaxHeaderLines) throw EIdHeaderBlockTooLarge();
        if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.erase(0, 1);
        list.Add(std::move(line));
    }
}

void TIdByteReader::ReadIntoStream(TStream& stream, int64_t count) {
    const bool untilClosed = count < 0;
    while (untilClosed || count > 0) {
        if (FStart == FEnd && !Fill()) {
            if (untilClosed) return;
            throw EIdConnClosedGracefully();
        }
        const std::size_t available = FEnd - FStart;
        const std::size_t take = untilClosed ? available
                                             : static_cast<std::size_t>(std::min<int64_t>(
                                                   count, static_cast<int64_t>(available)));
        stream.Write(FBuffer.get() + FStart, take);
        FStart += take;
        if (!untilClosed) count -= static_cast<int64_t>(take);
    }
}
