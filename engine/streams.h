#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/spool_budget.h"

// A small stream family for request and reply bodies: a byte sequence with a
// position. Streams are owned by exactly one holder; copying is not offered.
class TStream {
  public:
    TStream() = default;
    virtual ~TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Reads up to count bytes at the position; returns how many were read.
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // Writes count bytes at the position, growing the stream as needed.
    virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
    virtual int64_t Size() const = 0;
    virtual int64_t Position() const = 0;
    virtual void SetPosition(int64_t position) = 0;

    void WriteText(std::string_view text) { Write(text.data(), text.size()); }
};

// Bytes in memory. TStringStream is the same store read back as text; the
// command loop treats a body stream of this class as the request's form text.
class TMemoryStream : public TStream {
  public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::string data) : FData(std::move(data)) {}

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    int64_t Size() const override { return static_cast<int64_t>(FData.size()); }
    int64_t Position() const override { return static_cast<int64_t>(FPosition); }
    void SetPosition(int64_t position) override;
    void Clear();

    const std::string& Data() const { return FData; }

  protected:
    std::string FData;
    std::size_t FPosition = 0;
};

class TStringStream : public TMemoryStream {
  public:
    TStringStream() = default;
    explicit TStringStream(std::string text) : TMemoryStream(std::move(text)) {}
    const std::string& DataString() const { return FData; }
};

// An open file read as a stream from its start; owns the descriptor. The
// connection sends it with sendfile, so its bytes never pass through memory.
class TFileStream : public TStream {
  public:
    // size: how many bytes of the file the stream holds. A spool file comes
    // with its share of the spool budget, given back when the stream goes.
    TFileStream(int handle, int64_t size) : FHandle(handle), FSize(size) {}
    TFileStream(int handle, int64_t size, TIdSpoolCharge charge)
        : FHandle(handle), FSize(size), FCharge(std::move(charge)) {}
    ~TFileStream() override;

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    int64_t Size() const override { return FSize; }
    int64_t Position() const override { return FPosition; }
    void SetPosition(int64_t position) override;

    int Handle() const { return FHandle; }

  private:
    int FHandle;
    int64_t FSize;
    int64_t FPosition = 0;
    TIdSpoolCharge FCharge;
};

// A request body as it arrives: held in memory up to memoryBound bytes, moved
// to an unlinked temporary file past it, so a large body never sits in memory
// and its bytes exist once. Written from the start, then taken whole. The
// file's bytes are charged to the budget (when there is one) before they are
// written, and collected into pieces of SpoolWriteBufferSize, so that many
// small writes cost few system calls.
class TSpoolStream : public TStream {
  public:
    explicit TSpoolStream(int64_t memoryBound, std::shared_ptr<TIdSpoolBudget> budget = nullptr)
        : FMemoryBound(memoryBound), FCharge(std::move(budget)) {}
    ~TSpoolStream() override;

    std::size_t Read(void* buffer, std::size_t count) override;
    // Appends; a file that cannot be made or written raises EInOutError, a
    // write that would pass the budget's bound EIdSpoolFull (nothing of it kept).
    std::size_t Write(const void* buffer, std::size_t count) override;
    int64_t Size() const override;
    int64_t Position() const override { return FPosition; }
    void SetPosition(int64_t position) override;

    bool Spooled() const { return FFile >= 0; }
    // The bytes while they are in memory, moved out.
    std::string TakeText() { return std::move(FMemory); }
    // The file once spooled, read from its start; the stream gives it up.
    std::unique_ptr<TFileStream> TakeFile();

  private:
    // Writes the collected bytes to the file.
    void Flush();
    [[noreturn]] void RaiseFull(std::size_t count) const;

    int64_t FMemoryBound;
    std::string FMemory;
    int FFile = -1;
    int64_t FFileSize = 0;  // written to the file, the collected bytes not included
    std::string FPending;   // collected for the file
    int64_t FPosition = 0;
    TIdSpoolCharge FCharge;
};
