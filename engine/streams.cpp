#include "engine/streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/base/exceptions.h"
#include "engine/limits.h"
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

TSpoolStream::~TSpoolStream() {
    CloseFile(FFile);
}

std::size_t TSpoolStream::Read(void* buffer, std::size_t count) {
    const int64_t size = Size();
    if (FPosition >= size) return 0;
    count =
        static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(count), size - FPosition));
    if (Spooled()) {
        Flush();
        const int64_t n = ReadFileAt(FFile, buffer, count, FPosition);
        if (n <= 0) return 0;
        count = static_cast<std::size_t>(n);
    } else {
        std::memcpy(buffer, FMemory.data() + FPosition, count);
    }
    FPosition += static_cast<int64_t>(count);
    return count;
}

void TSpoolStream::RaiseFull(std::size_t count) const {
    throw EIdSpoolFull("Request body not kept: the server's temporary space is full (" +
                       std::to_string(count) + " more bytes for this body's file would pass " +
                       FCharge.Budget()->Describe() + ").");
}

std::size_t TSpoolStream::Write(const void* buffer, std::size_t count) {
    const std::string_view data(static_cast<const char*>(buffer), count);
    if (!Spooled() && static_cast<int64_t>(FMemory.size() + count) > FMemoryBound) {
        // The bytes held in memory move to the file with this write.
        if (!FCharge.Add(FMemory.size() + count)) RaiseFull(FMemory.size() + count);
        FFile = CreateUnlinkedTempFile();
        if (FFile < 0) {
            FCharge.Release();
            RaiseInOutError(errno);
        }
        if (int err = WriteFileAt(FFile, FMemory, 0); err != 0) RaiseInOutError(err);
        FFileSize = static_cast<int64_t>(FMemory.size());
        std::string().swap(FMemory);
        if (int err = WriteFileAt(FFile, data, FFileSize); err != 0) RaiseInOutError(err);
        FFileSize += static_cast<int64_t>(count);
        FPending.reserve(limits::SpoolWriteBufferSize);
    } else if (Spooled()) {
        if (!FCharge.Add(count)) RaiseFull(count);
        if (FPending.size() + count > limits::SpoolWriteBufferSize) Flush();
        if (count >= limits::SpoolWriteBufferSize) {
            if (int err = WriteFileAt(FFile, data, FFileSize); err != 0) RaiseInOutError(err);
            FFileSize += static_cast<int64_t>(count);
        } else {
            FPending.append(data);
        }
    } else {
        FMemory.append(data);
    }
    FPosition = Size();
    return count;
}

void TSpoolStream::Flush() {
    if (FPending.empty()) return;
    if (int err = WriteFileAt(FFile, FPending, FFileSize); err != 0) RaiseInOutError(err);
    FFileSize += static_cast<int64_t>(FPending.size());
    FPending.clear();
}

int64_t TSpoolStream::Size() const {
    return Spooled() ? FFileSize + static_cast<int64_t>(FPending.size())
                     : static_cast<int64_t>(FMemory.size());
}

void TSpoolStream::SetPosition(int64_t position) {
    FPosition = std::clamp<int64_t>(position, 0, Size());
}

std::unique_ptr<TFileStream> TSpoolStream::TakeFile() {
    if (!Spooled()) return nullptr;
    Flush();
    auto file = std::make_unique<TFileStream>(FFile, FFileSize, std::move(FCharge));
    FFile = -1;
    FFileSize = 0;
    FPosition = 0;
    return file;
}
