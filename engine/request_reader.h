#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/base/exceptions.h"
#include "engine/byte_reader.h"
#include "engine/http_request_info.h"
#include "engine/limits.h"
#include "engine/spool_budget.h"
#include "engine/streams.h"

// A request the server answers itself with StatusCode and then closes: it
// cannot be read as one, or is refused before it is served.
class EIdHTTPRequestRejected : public EIdHTTPServerError {
  public:
    EIdHTTPRequestRejected(int32_t statusCode, std::string message, bool shown = false)
        : EIdHTTPServerError(std::move(message)), StatusCode(statusCode), Shown(shown) {}
    const char* ClassName() const override { return "EIdHTTPRequestRejected"; }
    int32_t StatusCode;
    // The message goes on the error page too: a refusal the client cannot
    // tell from its own request (the server's temporary space is full).
    bool Shown;
};

// The request line cut into its pieces.
struct TIdRequestHead {
    std::string RequestLine;  // as received, without its line end
    std::string Method;       // upper-cased
    std::string Target;
    std::string Version;
};

// The request path of a target as the record holds it: the query cut off,
// the path and document percent-decoded, an absolute target's host dropped.
std::string DecodedRequestPath(const std::string& target);

// The steps that turn a request's bytes into its record, in the order the
// command loop takes them. They read only through the byte reader, so a
// socket and a buffer in memory go through the same code.
class TIdRequestReader {
  public:
    explicit TIdRequestReader(TIdByteReader& input) : FInput(input) {}

    bool ParseParams = true;
    // A body up to this is held in memory; a larger one goes to a file.
    int64_t BodyMemoryBound = limits::BodyMemoryBound;
    // A body announced or grown past this is refused with 413.
    int64_t MaxBodySize = limits::MaxBodySize;
    // What a body kept in a file is charged to; none: unbounded. A body that
    // would pass it (announced, or as it grows) is refused with 413 saying so.
    std::shared_ptr<TIdSpoolBudget> SpoolBudget;
    // While the body is read, the longest pause between its bytes in
    // milliseconds (0: none); the deadline set on the source for the header
    // ends where the body begins.
    int BodyIdleTimeOut = 0;
    // The body's rate floor (TIdRateFloor); 0 bytes per second for none.
    int64_t BodyMinimumRate = 0;
    int MinimumRateWindowMs = limits::MinimumRateWindowMs;
    int MinimumRateGraceMs = limits::MinimumRateGraceMs;
    // Asked once the header is read and found sound; false: the body is not
    // read (the request will be refused anyway), and BodyRefused tells so.
    std::function<bool(const TIdHTTPRequestInfo&)> BodyWanted;
    // Asked once the header lines are read and parsed, before the credentials,
    // the target and the body; it may refuse the request by throwing.
    std::function<void(const TIdHTTPRequestInfo&)> HeaderRead;
    // Asked for a stream to take the body before it is read; a stream it
    // supplies stays with the record. None: the body becomes FormText.
    std::function<void(std::unique_ptr<TStream>&)> MakeBodyStream;
    // Sends the interim "100 Continue" to a client that waits for it before
    // sending its body; called only when the body is about to be read.
    std::function<void()> SendContinue;

    // Every failure below that the client caused is an EIdHTTPRequestRejected
    // with the status that answers it; a peer that goes away, or a deadline
    // that passes, raises the connection's own failures.

    // The request line: the version after its last blank, the method before
    // the first blank of the rest, the target between them. Longer than the
    // line limit: 414. No blank, an empty method or target, or a version that
    // is not "HTTP/" digits "." digits: 400.
    TIdRequestHead ReadRequestHead();
    // The same, filling head as it goes, so that a refused line is still
    // there for the answer's log line.
    void ReadRequestHead(TIdRequestHead& head);
    // Reads past the header block of a request that is not served, so that
    // its lines are not taken for requests of their own.
    void SkipHeader();
    // Everything after the request line: the line and method taken into the
    // record, then ReadHeader, ReadCredentials, DecodeTarget and ReadEntity.
    void ReadRequest(const TIdRequestHead& head, TIdHTTPRequestInfo& request);

    // The header block into HeaderLines, then its typed fields. A line over
    // the limit or a block over its bound: 431. A numeric Expires outside
    // its range, or a Content-Length that is not one decimal number: 400.
    void ReadHeader(TIdHTTPRequestInfo& request);
    // Basic credentials from the Authorization header. Another scheme, or
    // text that does not decode, counts as no credentials.
    void ReadCredentials(TIdHTTPRequestInfo& request);
    // Version, query text, decoded path and a host named in the target.
    void DecodeTarget(const TIdRequestHead& head, TIdHTTPRequestInfo& request);
    // The body (by Content-Length, or decoded from chunks), then the
    // parameter text and the parameters. A transfer coding other than
    // chunked: 501; chunked beside a Content-Length, or broken chunks: 400; a
    // POST with neither: 411; a body over MaxBodySize: 413, unread when its
    // length says so; a body file that cannot be written: 500.
    void ReadEntity(TIdHTTPRequestInfo& request);

  private:
    void ReadBody(TIdHTTPRequestInfo& request, bool chunked);
    void ReadChunks(TIdHTTPRequestInfo& request, TStream& body);
    void DecodeParameters(TIdHTTPRequestInfo& request);

    TIdByteReader& FInput;
    std::string FVersion;
};

// Cuts text at every "&" into name=value lines, "+" as a blank, then
// percent-decoded.
void DecodeParams(const std::string& text, TStringList& params);
