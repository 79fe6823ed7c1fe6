#pragma once

#include <cstdint>
#include <string>

#include "engine/base/date_time.h"
#include "engine/header_list.h"

// Typed header fields over a header line list. ParseHeaderLines fills the
// fields from HeaderLines; BuildHeaderLines rebuilds HeaderLines from them.
class TIdEntityHeaderInfo {
  public:
    TIdEntityHeaderInfo();
    virtual ~TIdEntityHeaderInfo() = default;
    TIdEntityHeaderInfo(const TIdEntityHeaderInfo&) = delete;
    TIdEntityHeaderInfo& operator=(const TIdEntityHeaderInfo&) = delete;

    virtual void ParseHeaderLines();
    virtual void BuildHeaderLines();
    virtual void ResetFields();

    std::string CacheControl;
    TIdHeaderList HeaderLines;
    std::string Connection;
    std::string ContentEncoding;
    std::string ContentLanguage;
    uint32_t ContentRangeEnd = 0;
    uint32_t ContentRangeStart = 0;
    std::string ContentType;
    std::string ContentVersion;
    TIdHeaderList CustomHeaders;
    TDateTime Date = 0;
    TDateTime Expires = 0;
    TDateTime LastModified = 0;
    std::string Pragma;

    // -1 when no length is known. Setting it also records whether a length of
    // 0 or more was given. Held in 64 bits so that files of 2 GiB and more
    // are announced with their real size.
    int64_t ContentLength() const { return FContentLength; }
    void SetContentLength(int64_t value) {
        FContentLength = value;
        ContentLengthPresent = value >= 0;
    }
    bool ContentLengthPresent = false;

  protected:
    int64_t FContentLength = -1;

  private:
    void ResetEntityFields();
};

class TIdRequestHeaderInfo : public TIdEntityHeaderInfo {
  public:
    TIdRequestHeaderInfo();

    void ParseHeaderLines() override;
    void ResetFields() override;

    std::string Accept;
    std::string AcceptCharSet;
    std::string AcceptEncoding;
    std::string AcceptLanguage;
    std::string From;
    std::string Password;
    std::string Referer;
    std::string UserAgent;
    std::string Username;
    std::string Host;
    bool BasicAuthentication = false;
    std::string ProxyConnection;

  private:
    void ResetRequestFields();
};

class TIdResponseHeaderInfo : public TIdEntityHeaderInfo {
  public:
    TIdResponseHeaderInfo();

    void ResetFields() override;

    std::string Location;
    std::string Server;
    std::string ProxyConnection;
    TIdHeaderList ProxyAuthenticate;
    TIdHeaderList WWWAuthenticate;

  private:
    void ResetResponseFields();
};
