#include "engine/streams.h"

#include <algorithm>
#include <cstring>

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
