#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Runs a program as a CGI child: its own working folder, the given environment only, a body
// streamed to its standard input piece by piece while its standard output is collected.
struct TChildRun {
    bool Started = false;
    int ExitCode = -1;
    std::string Output;
    long MaxRssKiB = 0;  // the child's peak resident memory
    double Seconds = 0;  // from start to exit
};

// The producer calls send for each piece of the body; send returns false once the child
// stopped reading.
using TBodyProducer = std::function<void(const std::function<bool(std::string_view)>& send)>;

TChildRun RunCgiChild(const std::string& program, const std::string& workFolder,
                      const std::vector<std::string>& environment, const TBodyProducer& body);

// A reproducible stream of every byte value: the byte at offset i is always the same, so a
// stored file can be checked piece by piece without keeping a copy.
void FillPattern(std::uint64_t offset, char* buffer, std::size_t count);

// A multipart body around one text field and one file part of fileSize pattern bytes.
struct TLargeUpload {
    std::string Boundary;
    std::string Head;  // up to the file's first byte
    std::string Tail;  // after its last byte
    std::uint64_t FileSize = 0;
    std::uint64_t Length() const { return Head.size() + FileSize + Tail.size(); }
    void Send(const std::function<bool(std::string_view)>& send) const;
};
TLargeUpload MakeLargeUpload(std::uint64_t fileSize, const std::string& fileName);

// A fresh folder below the system's temporary folder, removed with everything in it.
class TTempFolder {
  public:
    TTempFolder();
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    const std::string& Path() const { return FPath; }

  private:
    std::string FPath;
};
