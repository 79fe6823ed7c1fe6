#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cookies.h"
#include "engine/header_info.h"
#include "engine/streams.h"

class TIdHTTPSession;
class TReadFile;

// The answer to one request, as a value: every producer fills it (status,
// header fields and lines, cookies, and a body that is none, text, a file or
// a spool stream), and the engine's answer writer (TIdAnswerWriter) sends it
// once the handler has returned. Nothing is sent while it is being filled,
// so a late failure can still change the status.
class TIdHTTPResponseInfo : public TIdResponseHeaderInfo {
  public:
    TIdHTTPResponseInfo();
    ~TIdHTTPResponseInfo() override;

    std::string ChallengeRealm;
    int32_t StatusCode = 200;
    // One Set-Cookie line each, after the header lines.
    TIdServerCookies CookieList;
    // Sent after every other header line, the cookies' included: what a file
    // answer adds (its range and validators).
    std::vector<std::string> TrailingHeaderLines;
    // A spool body, sent in place of BodyText when set; freed after sending
    // or with the record when OwnsReplyStream.
    TStream* ReplyStream = nullptr;
    std::string BodyText;
    bool OwnsReplyStream = true;
    // Set by the writer as the header goes out.
    bool HeaderSent = false;
    // The answer to a HEAD request: the header goes out as for GET, with the
    // same Content-Length, and whatever body any producer leaves is dropped.
    bool HeaderOnly = false;
    std::string ReasonText;
    // Owned by the session list, not by the record.
    std::shared_ptr<TIdHTTPSession> ActiveSession;

    // Also sets Connection: "close" for true, "keep-alive" for false.
    bool CloseAfterReply() const { return FCloseAfterReply; }
    void SetCloseAfterReply(bool value);

    // Status code and its reason text; 404 also closes after the reply.
    void SetStatus(int32_t code);
    void BuildHeaderLines() override;
    void DropReplyStream();

    // A file body: count bytes of the file from offset (a 64-bit count), sent
    // in place of any other body. The record keeps the file open until it has
    // been sent, so the length announced and the bytes sent come from one open.
    void SetFileBody(std::unique_ptr<TReadFile> file, int64_t offset, int64_t count);
    const TReadFile* FileBody() const { return FFileBody.get(); }
    int64_t FileBodyOffset() const { return FFileBodyOffset; }
    int64_t FileBodyCount() const { return FFileBodyCount; }
    // Whether any body (text, file or stream) is set.
    bool HasBody() const { return FFileBody || ReplyStream || !BodyText.empty(); }
    // Drops the body of whichever kind it is.
    void DropBody();

    // Called by the writer once the whole answer has gone out, with the body
    // bytes it sent (0 for HEAD); not called when the send failed.
    std::function<void(int64_t bodyBytesSent)> AfterWrite;

  private:
    bool FCloseAfterReply = false;
    std::unique_ptr<TReadFile> FFileBody;
    int64_t FFileBodyOffset = 0;
    int64_t FFileBodyCount = 0;
};

// The reason text the status line carries for a code.
std::string StatusReasonText(int32_t code);
