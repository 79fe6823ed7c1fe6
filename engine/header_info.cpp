#include "engine/header_info.h"

#include "engine/http_date.h"
#include "engine/platform/clock.h"
#include "engine/strings.h"
#include "engine/text_utils.h"

TIdEntityHeaderInfo::TIdEntityHeaderInfo() {
    HeaderLines.FoldWidth = 1024;
    ResetEntityFields();
}

void TIdEntityHeaderInfo::ResetEntityFields() {
    Connection.clear();
    ContentVersion.clear();
    ContentEncoding.clear();
    ContentLanguage.clear();
    ContentType.clear();
    FContentLength = -1;
    ContentRangeStart = 0;
    ContentRangeEnd = 0;
    Date = 0;
    Expires = 0;
    LastModified = 0;
    HeaderLines.Clear();
}

void TIdEntityHeaderInfo::ResetFields() {
    ResetEntityFields();
}

void TIdEntityHeaderInfo::ParseHeaderLines() {
    Connection = HeaderLines.ValueOf("Connection");
    ContentVersion = HeaderLines.ValueOf("Content-Version");
    ContentEncoding = HeaderLines.ValueOf("Content-Encoding");
    ContentLanguage = HeaderLines.ValueOf("Content-Language");
    ContentType = HeaderLines.ValueOf("Content-Type");
    SetContentLength(StrToIntDef(Trim(HeaderLines.ValueOf("Content-Length")), -1));
    Date = HttpDateToLocal(HeaderLines.ValueOf("Date"));
    LastModified = HttpDateToLocal(HeaderLines.ValueOf("Last-Modified"));
    std::string expires = HeaderLines.ValueOf("Expires");
    int32_t seconds = 0;
    if (TryStrToInt(expires, seconds) && seconds != -1) {
        // A relative expiry is taken as a time of day, so only 0 up to one
        // second less than a day can be encoded; anything else fails here.
        Expires = Now() + EncodeTime(seconds / 3600, seconds % 3600 / 60, seconds % 60, 0);
    } else {
        Expires = HttpDateToLocal(expires);
    }
    Pragma = HeaderLines.ValueOf("Pragma");
}

void TIdEntityHeaderInfo::BuildHeaderLines() {
    HeaderLines.Clear();
    if (!Connection.empty()) HeaderLines.SetValueOf("Connection", Connection);
    if (!ContentVersion.empty()) HeaderLines.SetValueOf("Content-Version", ContentVersion);
    if (!ContentEncoding.empty()) HeaderLines.SetValueOf("Content-Encoding", ContentEncoding);
    if (!ContentLanguage.empty()) HeaderLines.SetValueOf("Content-Language", ContentLanguage);
    if (!ContentType.empty()) HeaderLines.SetValueOf("Content-Type", ContentType);
    if (FContentLength >= 0)
        HeaderLines.SetValueOf("Content-Length", std::to_string(FContentLength));
    if (!CacheControl.empty()) HeaderLines.SetValueOf("Cache-control", CacheControl);
    if (Date > 0) HeaderLines.SetValueOf("Date", FormatInternetDate(Date));
    if (Expires > 0) HeaderLines.SetValueOf("Expires", FormatInternetDate(Expires));
    if (LastModified > 0) HeaderLines.SetValueOf("Last-Modified", FormatGmtDate(LastModified));
    if (!Pragma.empty()) HeaderLines.SetValueOf("Pragma", Pragma);
    if (CustomHeaders.Count() > 0) HeaderLines.SetText(HeaderLines.Text() + CustomHeaders.Text());
}

TIdRequestHeaderInfo::TIdRequestHeaderInfo() {
    ResetRequestFields();
}

void TIdRequestHeaderInfo::ResetRequestFields() {
    Accept = "text/html, */*";
    AcceptCharSet.clear();
    UserAgent = "Mozilla/3.0 (compatible; HTTP Engine)";
    BasicAuthentication = false;
}

void TIdRequestHeaderInfo::ResetFields() {
    ResetRequestFields();
    TIdEntityHeaderInfo::ResetFields();
}

void TIdRequestHeaderInfo::ParseHeaderLines() {
    Accept = HeaderLines.ValueOf("Accept");
    AcceptCharSet = HeaderLines.ValueOf("Accept-Charset");
    AcceptEncoding = HeaderLines.ValueOf("Accept-Encoding");
    AcceptLanguage = HeaderLines.ValueOf("Accept-Language");
    Host = HeaderLines.ValueOf("Host");
    From = HeaderLines.ValueOf("From");
    Referer = HeaderLines.ValueOf("Referer");
    UserAgent = HeaderLines.ValueOf("User-Agent");
    std::string range = HeaderLines.ValueOf("Range");
    if (!range.empty()) {
        TakeToken(range, "=");
        ContentRangeStart = static_cast<uint32_t>(StrToIntDef(TakeToken(range, "-"), 0));
        ContentRangeEnd = static_cast<uint32_t>(StrToIntDef(TakeToken(range, " "), 0));
    }
    TIdEntityHeaderInfo::ParseHeaderLines();
}

TIdResponseHeaderInfo::TIdResponseHeaderInfo() {
    ContentType = "text/html";
}

void TIdResponseHeaderInfo::ResetResponseFields() {
    ContentType = "text/html";
    Location.clear();
    Server.clear();
    ProxyAuthenticate.Clear();
    WWWAuthenticate.Clear();
}

void TIdResponseHeaderInfo::ResetFields() {
    TIdEntityHeaderInfo::ResetFields();
    ResetResponseFields();
}
