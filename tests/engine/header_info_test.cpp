#include "engine/header_info.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/base/date_time.h"
#include "engine/base/exceptions.h"
#include "engine/platform/clock.h"

namespace {

std::unique_ptr<TIdRequestHeaderInfo> Parsed(const std::string& lines) {
    auto info = std::make_unique<TIdRequestHeaderInfo>();
    info->HeaderLines.SetText(lines);
    info->ParseHeaderLines();
    return info;
}

}  // namespace

TEST(HeaderInfo, ContentLengthIsReadTrimmedAndMarkedPresentOnlyWhenValid) {
    struct Case {
        const char* value;
        int32_t length;
        bool present;
    };
    const Case cases[] = {
        {"  42  ", 42, true}, {"x", -1, false}, {"0", 0, true}, {"-7", -7, false}, {"", -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        TIdRequestHeaderInfo info;
        info.HeaderLines.Add(std::string("Content-Length: ") + c.value);
        info.ParseHeaderLines();
        EXPECT_EQ(info.ContentLength(), c.length);
        EXPECT_EQ(info.ContentLengthPresent, c.present);
    }
}

TEST(HeaderInfo, RangeGivesStartAndEnd) {
    struct Case {
        const char* value;
        uint32_t start, end;
    };
    const Case cases[] = {
        {"bytes=100-", 100, 0}, {"bytes=-500", 0, 500}, {"bytes=1-2 x", 1, 2}, {"bytes=a-b", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        TIdRequestHeaderInfo info;
        info.HeaderLines.Add(std::string("Range: ") + c.value);
        info.ParseHeaderLines();
        EXPECT_EQ(info.ContentRangeStart, c.start);
        EXPECT_EQ(info.ContentRangeEnd, c.end);
    }
}

TEST(HeaderInfo, RequestFieldsComeFromTheirHeadersAndDefaultsAreReplaced) {
    TIdRequestHeaderInfo fresh;
    EXPECT_EQ(fresh.Accept, "text/html, */*");
    EXPECT_EQ(fresh.UserAgent, "Mozilla/3.0 (compatible; HTTP Engine)");
    EXPECT_EQ(fresh.ContentLength(), -1);

    auto info = Parsed(
        "host: example\r\nUser-Agent: probe\r\nContent-Type: text/plain\r\nConnection: "
        "Keep-alive\r\n"
        "Referer: r\r\nPragma: no-cache\r\n");
    EXPECT_EQ(info->Host, "example");
    EXPECT_EQ(info->UserAgent, "probe");
    EXPECT_EQ(info->Accept, "");
    EXPECT_EQ(info->ContentType, "text/plain");
    EXPECT_EQ(info->Connection, "Keep-alive");
    EXPECT_EQ(info->Referer, "r");
    EXPECT_EQ(info->Pragma, "no-cache");
}

TEST(HeaderInfo, NumericExpiresIsATimeOfDayFromNow) {
    SetClockForTesting([] { return EncodeDateTime(2024, 3, 1, 10, 0, 0); });
    auto info = Parsed("Expires: 90\r\n");
    EXPECT_EQ(MilliSecondsBetween(info->Expires, EncodeDateTime(2024, 3, 1, 10, 0, 0)), 90000);
    EXPECT_NO_THROW(Parsed("Expires: 86399\r\n"));
    EXPECT_THROW(Parsed("Expires: 86400\r\n"), EConvertError);
    EXPECT_THROW(Parsed("Expires: -5\r\n"), EConvertError);
    SetClockForTesting({});
}

TEST(HeaderInfo, EntityLinesAreBuiltInOrderWithCustomLinesLast) {
    TIdEntityHeaderInfo info;
    info.ContentType = "text/html";
    info.SetContentLength(5);
    info.CustomHeaders.Add("X-Powered-By: P");
    info.BuildHeaderLines();
    EXPECT_EQ(info.HeaderLines.Text(),
              "Content-Type: text/html\r\nContent-Length: 5\r\nX-Powered-By: P\r\n");

    TIdEntityHeaderInfo all;
    all.Connection = "close";
    all.ContentVersion = "v";
    all.ContentEncoding = "gzip";
    all.ContentLanguage = "en";
    all.CacheControl = "no-store";
    all.Pragma = "p";
    all.BuildHeaderLines();
    EXPECT_EQ(all.HeaderLines.Text(),
              "Connection: close\r\nContent-Version: v\r\nContent-Encoding: "
              "gzip\r\nContent-Language: en\r\n"
              "Cache-control: no-store\r\nPragma: p\r\n");
}

TEST(HeaderInfo, ResetFieldsKeepsCacheControlPragmaAndCustomLines) {
    TIdResponseHeaderInfo info;
    EXPECT_EQ(info.ContentType, "text/html");
    info.CacheControl = "c";
    info.Pragma = "p";
    info.CustomHeaders.Add("X: 1");
    info.Server = "s";
    info.ContentType = "text/plain";
    info.SetContentLength(3);
    info.WWWAuthenticate.Add("Basic");
    info.ResetFields();
    EXPECT_EQ(info.CacheControl, "c");
    EXPECT_EQ(info.Pragma, "p");
    EXPECT_EQ(info.CustomHeaders.Count(), 1u);
    EXPECT_EQ(info.Server, "");
    EXPECT_EQ(info.ContentType, "text/html");
    EXPECT_EQ(info.ContentLength(), -1);
    EXPECT_TRUE(info.ContentLengthPresent);  // the reset does not touch it
    EXPECT_EQ(info.WWWAuthenticate.Count(), 0u);
}
