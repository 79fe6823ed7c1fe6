#include "engine/http_response_info.h"

#include "engine/http_date.h"
#include "engine/platform/file_system.h"

std::string StatusReasonText(int32_t code) {
    switch (code) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Moved Temporarily";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method not allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Request Entity To Long";
        case 414:
            return "Request-URI Too Long. 256 Chars max";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway timeout";
        case 505:
            return "HTTP version not supported";
        default:
            return "Unknown Response Code";
    }
}

TIdHTTPResponseInfo::TIdHTTPResponseInfo() {
    SetContentLength(-1);
    HeaderLines.FoldOnSet = false;
    Server = "HTTPEngine/9.0.14";
    ContentType = "text/html";
    SetStatus(200);
}

TIdHTTPResponseInfo::~TIdHTTPResponseInfo() {
    DropReplyStream();
}

void TIdHTTPResponseInfo::SetCloseAfterReply(bool value) {
    FCloseAfterReply = value;
    Connection = value ? "close" : "keep-alive";
}

void TIdHTTPResponseInfo::SetStatus(int32_t code) {
    StatusCode = code;
    ReasonText = StatusReasonText(code);
    if (code == 404) SetCloseAfterReply(true);
}

void TIdHTTPResponseInfo::BuildHeaderLines() {
    TIdEntityHeaderInfo::BuildHeaderLines();
    if (!Server.empty()) HeaderLines.SetValueOf("Server", Server);
    if (!ContentType.empty()) HeaderLines.SetValueOf("Content-Type", ContentType);
    if (!Location.empty()) HeaderLines.SetValueOf("Location", Location);
    if (FContentLength >= 0)
        HeaderLines.SetValueOf("Content-Length", std::to_string(FContentLength));
    if (LastModified > 0) HeaderLines.SetValueOf("Last-Modified", FormatGmtDate(LastModified));
    if (!ChallengeRealm.empty()) {
        SetStatus(401);
        HeaderLines.SetValueOf("WWW-Authenticate", "Basic realm=\"" + ChallengeRealm + "\"");
        if (FContentLength == -1) {
            BodyText = "<HTML><BODY><B>401 Unauthorized</B></BODY></HTML>";
            SetContentLength(static_cast<int64_t>(BodyText.size()));
            HeaderLines.SetValueOf("Content-Length", std::to_string(FContentLength));
        }
    }
}

void TIdHTTPResponseInfo::DropReplyStream() {
    if (OwnsReplyStream) delete ReplyStream;
    ReplyStream = nullptr;
}

void TIdHTTPResponseInfo::SetFileBody(std::unique_ptr<TReadFile> file, int64_t offset,
                                      int64_t count) {
    DropBody();
    FFileBody = std::move(file);
    FFileBodyOffset = offset;
    FFileBodyCount = count;
}

void TIdHTTPResponseInfo::DropBody() {
    BodyText.clear();
    DropReplyStream();
    FFileBody.reset();
    FFileBodyOffset = 0;
    FFileBodyCount = 0;
}
