#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/byte_reader.h"
#include "engine/http_request_info.h"
#include "engine/streams.h"

// The request line cut into its pieces.
struct TIdRequestHead {
    std::string RequestLine;  // as received, without its line end
    std::string Method;       // upper-cased
    std::string Target;
    std::string Version;
};

// The steps that turn a request's bytes into its record, in the order the
// command loop takes them. They read only through the byte reader, so a
// socket and a buffer in memory go through the same code.
class TIdRequestReader {
  public:
    explicit TIdRequestReader(TIdByteReader& input) : FInput(input) {}

    bool ParseParams = true;
    // Asked for a stream to take the body before it is read; a stream it
    // supplies stays with the record. None: the body becomes FormText.
    std::function<void(std::unique_ptr<TStream>&)> MakeBodyStream;

    // The request line: the version after its last blank, the method before
    // the first blank of the rest, the target between them. A line without a
    // blank: EIdHTTPErrorParsingCommand.
    TIdRequestHead ReadRequestHead();
    // Reads past the header block of a request that is not served, so that
    // its lines are not taken for requests of their own.
    void SkipHeader();
    // Everything after the request line: the line and method taken into the
    // record, then ReadHeader, ReadCredentials, DecodeTarget and ReadEntity.
    void ReadRequest(const TIdRequestHead& head, TIdHTTPRequestInfo& request);

    // The header block into HeaderLines, then its typed fields.
    void ReadHeader(TIdHTTPRequestInfo& request);
    // Basic credentials from the Authorization header; another scheme:
    // EIdHTTPUnsupportedAuthorisationScheme.
    void ReadCredentials(TIdHTTPRequestInfo& request);
    // Version, query text, decoded path and a host named in the target.
    void DecodeTarget(const TIdRequestHead& head, TIdHTTPRequestInfo& request);
    // The body (by Content-Length, or until the close for a POST without
    // one), then the parameter text and the parameters.
    void ReadEntity(TIdHTTPRequestInfo& request);

  private:
    TIdByteReader& FInput;
};

// Cuts text at every "&" into name=value lines, "+" as a blank, then
// percent-decoded.
void DecodeParams(const std::string& text, TStringList& params);
