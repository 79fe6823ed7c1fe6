#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// FastCGI 1.0 records: an eight-byte header (version, type, request id,
// content length, padding length, one reserved byte), the content, then the
// padding. Only what a web server sends and reads as a responder's client is
// here.
namespace fastcgi {

inline constexpr uint8_t Version = 1;
inline constexpr std::size_t HeaderSize = 8;
inline constexpr std::size_t MaxContentLength = 65535;

enum TRecordType : uint8_t {
    BeginRequest = 1,
    AbortRequest = 2,
    EndRequest = 3,
    Params = 4,
    Stdin = 5,
    Stdout = 6,
    Stderr = 7,
    Data = 8,
    GetValues = 9,
    GetValuesResult = 10,
    UnknownType = 11,
};

inline constexpr uint16_t RoleResponder = 1;
inline constexpr uint8_t FlagKeepConn = 1;

enum TProtocolStatus : uint8_t {
    RequestComplete = 0,
    CantMpxConn = 1,
    Overloaded = 2,
    UnknownRole = 3,
};

struct TRecord {
    uint8_t Type = 0;
    uint16_t RequestId = 0;
    std::string Content;  // without the padding
};

// Appends one record; content longer than MaxContentLength is the caller's
// error (split it first). Content is padded to a multiple of eight bytes.
void AppendRecord(std::string& out, uint8_t type, uint16_t requestId, std::string_view content);

// Appends the content as records of at most MaxContentLength bytes each,
// then the empty record that ends the stream.
void AppendStream(std::string& out, uint8_t type, uint16_t requestId, std::string_view content);

void AppendBeginRequest(std::string& out, uint16_t requestId, bool keepConn);

// One name-value pair in the 1-or-4-byte length encoding.
void AppendNameValue(std::string& out, std::string_view name, std::string_view value);

// "NAME=value" entries as pairs, cut at the first "="; an entry without one is
// a name with an empty value.
std::string EncodeParams(const std::vector<std::string>& entries);

// Name-value pairs back from content; false when a length runs past the end.
bool DecodeNameValues(std::string_view content,
                      std::vector<std::pair<std::string, std::string>>& pairs);

struct TEndRequest {
    uint32_t AppStatus = 0;
    uint8_t ProtocolStatus = 0;
};
// The eight-byte body of an end-request record; false for any other length.
bool DecodeEndRequest(std::string_view content, TEndRequest& end);

// Takes bytes as they come from the socket, in pieces of any size, and gives
// back whole records. Nothing is read past a record's end, so the caller can
// feed everything that arrived.
class TRecordReader {
  public:
    enum class TStatus { Record, NeedMore, Malformed };

    void Feed(const char* data, std::size_t size);
    void Feed(std::string_view data) { Feed(data.data(), data.size()); }

    // The next whole record, NeedMore until one has arrived, or Malformed for
    // a header that no FastCGI 1.0 peer sends (Error() says why); after
    // Malformed the stream cannot be trusted and every call answers it again.
    TStatus Next(TRecord& record);

    // Bytes of an unfinished record held: at the end of the stream these
    // make it truncated.
    std::size_t Pending() const { return FBuffer.size() - FStart; }
    const std::string& Error() const { return FError; }

  private:
    std::string FBuffer;
    std::size_t FStart = 0;
    std::string FError;
};

}  // namespace fastcgi
