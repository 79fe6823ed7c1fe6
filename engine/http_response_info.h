#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cookies.h"
#include "engine/header_info.h"
#include "engine/streams.h"

class TIdHTTPSession;
class TIdTCPServerConnection;

// The answer to one request: filled by the handler, sent by SendHeader and
// SendBody on ClientConnection.
class TIdHTTPResponseInfo : public TIdResponseHeaderInfo {
  public:
    explicit TIdHTTPResponseInfo(TIdTCPServerConnection* connection);
    ~TIdHTTPResponseInfo() override;

    std::string ChallengeRealm;
    TIdTCPServerConnection* ClientConnection;  // not owned
    int32_t StatusCode = 200;
    // One Set-Cookie line each, after the header lines.
    TIdServerCookies CookieList;
    // Sent after every other header line, the cookies' included: what a file
    // answer adds (its range and validators).
    std::vector<std::string> TrailingHeaderLines;
    // Sent in place of BodyText when set; freed after sending or with the
    // record when OwnsReplyStream.
    TStream* ReplyStream = nullptr;
    std::string BodyText;
    bool OwnsReplyStream = true;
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
    // Status line, header lines and the empty line, in one send; only once.
    void SendHeader();
    // The reply stream, else the body text, else a default page; sends the
    // header first when it has not gone out.
    void SendBody();
    void DropReplyStream();

  private:
    // Header lines that follow the built ones in the header block (the
    // Set-Cookie lines of the cookies to set).
    void AppendExtraHeaderLines(TIdTCPServerConnection& connection);

    bool FCloseAfterReply = false;
};

// The reason text the status line carries for a code.
std::string StatusReasonText(int32_t code);
