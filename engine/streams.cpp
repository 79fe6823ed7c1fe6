#include "engine/streams.h"

#include <algorithm>
#include <cstring>

#include "engine/platform/file_system.h"

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
    if (FPosition >= FData.size()) return 0;
    std::size_t n = std::min(count, FData.size() - FPosition);
    std::memcpy(buffer, FData.data() + FPosition, n);
    FPosition += n;
    return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
    if (count == 0) return 0;
    if (FPosition == FData.size()) {
        FData.append(static_cast<const char*>(buffer), count);
    } else {
        if (FPosition + count > FData.size()) FData.resize(FPosition + count);
        std::memcpy(FData.data() + FPosition, buffer, count);
    }
    FPosition += count;
    return count;
}

void TMemoryStream::SetPosition(int64_t position) {
    if (position < 0) position = 0;
    FPosition = std::min(static_cast<std::size_t>(position), FData.size());
}

void TMemoryStream::Clear() {
    FData.clear();
    FPosition = 0;
}

TFileStream::~TFileStream() {
    CloseFile(FHandle);
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
    if (FPosition >= FSize) return 0;
    count =
        static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(count), FSize - FPosition));
    const int64_t n = ReadFileAt(FHandle, buffer, count, FPosition);
    if (n <= 0) return 0;
    FPosition += n;
    return static_cast<std::size_t>(n);
}

std::size_t TFileStream::Write(const void* buffer, std::size_t count) {
    if (WriteFileAt(FHandle, std::string_view(static_cast<const char*>(buffer), count),
                    FPosition) != 0)
        return 0;
    FPosition += static_cast<int64_t>(count);
    FSize = std::max(FSize, FPosition);
    return count;
}

void TFileStream::SetPosition(int64_t position) {
    FPosition = std::clamp<int64_t>(position, 0, FSize);
}
