#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The upload program's own CGI layer: just enough of a web application framework to turn the
// CGI environment and standard input into a request, let a web module answer it and write the
// answer to standard output. The sources of the environment and of the bytes are parameters,
// so that tests can run the whole program in-process.
namespace upload {

// Looks up one environment variable; an unset variable is the empty text.
using TEnvironment = std::function<std::string(const std::string& name)>;
// Reads up to count bytes into buffer: the number read, 0 at the end of input, < 0 on error.
using TReader = std::function<std::int64_t(char* buffer, std::size_t count)>;
// Writes all count bytes; false when they could not be written.
using TWriter = std::function<bool(const char* data, std::size_t count)>;

class TWebRequest {
  public:
    // Reads nothing yet: a handler streams the body with ReadClient, or takes it whole with
    // Content().
    TWebRequest(TEnvironment environment, TReader reader);

    // HTTP_CONTENT_TYPE, or CONTENT_TYPE when that one is empty.
    const std::string& ContentType() const { return FContentType; }
    // HTTP_CONTENT_LENGTH, or CONTENT_LENGTH when that one is empty; -1 when missing or no number.
    std::int64_t ContentLength() const { return FContentLength; }
    // The whole body, read at the first call: up to ContentLength() bytes, fewer only if the
    // input ends first.
    const std::string& Content() const;
    // Hands the body over without copying it (a body may be hundreds of MiB); Content() is
    // empty afterwards.
    std::string TakeContent();
    // Reads more of the body from the client: the number read, 0 at the end, < 0 on error.
    std::int64_t ReadClient(char* buffer, std::int64_t count);
    // SERVER_PROTOCOL, or HTTP_SERVER_PROTOCOL when that one is empty.
    std::string ProtocolVersion() const { return ProtocolVersionOf(FEnvironment); }
    static std::string ProtocolVersionOf(const TEnvironment& environment);

  private:
    std::string Variable(const char* first, const char* second) const;

    TEnvironment FEnvironment;
    TReader FReader;
    std::string FContentType;
    std::int64_t FContentLength = -1;
    // Read on demand by Content().
    mutable std::string FContent;
    mutable bool FContentRead = false;
};

class TWebResponse {
  public:
    // The 8-bit answer text, sent after the handler returns.
    std::string Content;
    // "200 OK" unless the framework itself failed to answer the request.
    std::string Status = "200 OK";

    // With a protocol version the CGI header block goes first, else the content alone.
    bool SendResponse(const std::string& protocolVersion, const TWriter& writer) const;
};

// Splits a header value into fields at each separator and at line breaks, skipping blanks and
// line breaks before each field and keeping a double-quoted stretch together. Each non-empty
// field becomes one entry; stripQuotes removes the quotation marks, decode percent-decodes.
void ExtractHeaderFields(std::string_view separators, std::string_view whiteSpace,
                         std::string_view content, std::vector<std::string>& strings, bool decode,
                         bool stripQuotes);

// The value of the first line "name=value" whose name equals name without regard to case.
std::string ValueOf(const std::vector<std::string>& lines, std::string_view name);

// Parses a decimal integer with an optional sign; fallback for anything else or on overflow.
std::int64_t StrToInt64Def(std::string_view text, std::int64_t fallback);

}  // namespace upload
