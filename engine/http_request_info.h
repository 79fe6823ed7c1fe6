#pragma once

#include <memory>
#include <string>

#include "engine/cookies.h"
#include "engine/header_info.h"
#include "engine/streams.h"
#include "engine/text_list.h"

class TIdHTTPSession;
class TIdRequestTrace;

// One request as the command loop read it; lives for that request only.
class TIdHTTPRequestInfo : public TIdRequestHeaderInfo {
  public:
    TIdHTTPRequestInfo();

    bool HasCredentials = false;
    // The cookies of the request's Cookie header lines, in order.
    TIdServerCookies CookieList;
    TStringList ParamList;
    // Supplied by an OnCreatePostStream handler; none otherwise.
    std::unique_ptr<TStream> BodyStream;
    // A body too large to hold in memory, in an unlinked temporary file read
    // from its start (a CGI child gets it as its standard input); FormText
    // then stays empty. None when the body is in FormText.
    std::unique_ptr<TFileStream> BodyFile;
    // The body was announced but not read, because the server would refuse
    // the request anyway: the connection closes after the answer.
    bool BodyRefused = false;
    std::string RequestLine;
    std::string ClientAddress;
    // Owned by the session list, not by the record.
    std::shared_ptr<TIdHTTPSession> ActiveSession;
    std::string RequestPath;
    std::string RequestMethod;
    std::string ProtocolVersion;
    std::string CredentialUser;
    std::string CredentialPassword;
    std::string RawParamText;
    std::string QueryText;
    std::string FormText;
    // Where the parts that handle this request tell what it went through;
    // none unless the server records requests. Owned by the command loop.
    TIdRequestTrace* Trace = nullptr;
};
