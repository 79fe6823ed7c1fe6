#include "engine/cookies.h"

#include <gtest/gtest.h>

#include "engine/base/date_time.h"
#include "engine/base/exceptions.h"
#include "engine/platform/clock.h"
#include "support/scoped_time_zone.h"

namespace {

struct TCookieSeen {
    std::string name, value;
};

std::vector<TCookieSeen> ParseHeaders(std::initializer_list<const char*> values) {
    TStringList headerValues;
    for (const char* v : values) headerValues.Add(v);
    TIdServerCookies cookies;
    ParseRequestCookies(headerValues, cookies);
    std::vector<TCookieSeen> seen;
    for (int i = 0; i < cookies.Count(); ++i)
        seen.push_back({cookies.CookieAt(i)->CookieName, cookies.CookieAt(i)->CookieValue});
    return seen;
}

// The clock reads 12:00:00 UTC on Sunday 6 November 1994, as the local time of the zone.
class CookieAtFixedInstant : public ::testing::Test {
  protected:
    CookieAtFixedInstant() : FZone("UTC-1") {
        SetClockForTesting([] { return EncodeDateTime(1994, 11, 6, 13, 0, 0); });
    }
    ~CookieAtFixedInstant() override { SetClockForTesting(nullptr); }

  private:
    TScopedTimeZone FZone;
};

}  // namespace

TEST(RequestCookies, EveryPieceOfEveryHeaderBecomesOneCookieInOrder) {
    struct Case {
        const char* name;
        std::initializer_list<const char*> headers;
        std::vector<std::pair<std::string, std::string>> cookies;
    };
    const Case kCases[] = {
        {"session cookie",
         {"IDHTTPSESSIONID=AbC123xyz789QrS"},
         {{"IDHTTPSESSIONID", "AbC123xyz789QrS"}}},
        {"two pieces", {"a=1; b=2"}, {{"a", "1"}, {"b", "2"}}},
        {"blank before the semicolon stays", {"a=1 ;b=2"}, {{"a", "1 "}, {"b", "2"}}},
        {"nothing after the semicolon", {"a=1;"}, {{"a", "1"}}},
        {"two header lines", {"x=1", "y=2"}, {{"x", "1"}, {"y", "2"}}},
        {"equals sign in the value", {"x=a=b"}, {{"x", "a=b"}}},
        {"no equals sign", {"novalue"}, {{"", ""}}},
        {"attributes are plain cookies", {"a=1; $Path=/"}, {{"a", "1"}, {"$Path", "/"}}},
        {"empty header value", {""}, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto seen = ParseHeaders(c.headers);
        ASSERT_EQ(seen.size(), c.cookies.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].name, c.cookies[i].first);
            EXPECT_EQ(seen[i].value, c.cookies[i].second);
        }
    }
}

TEST(RequestCookies, IndexOfCookieIgnoresCaseAndStartsWhereAsked) {
    TStringList headerValues;
    headerValues.Add("a=1; IDHTTPSESSIONID=s1; idhttpsessionid=s2");
    TIdServerCookies cookies;
    ParseRequestCookies(headerValues, cookies);
    EXPECT_EQ(cookies.IndexOfCookie(0, "idhttpsessionid"), 1);
    EXPECT_EQ(cookies.IndexOfCookie(2, "IDHTTPSESSIONID"), 2);
    EXPECT_EQ(cookies.IndexOfCookie(3, "a"), -1);
    EXPECT_EQ(cookies.IndexOfCookie(0, "missing"), -1);
    EXPECT_EQ(cookies.CookieAt(2)->Collection(), &cookies);
    EXPECT_THROW(cookies.CookieAt(3), EIdException);
}

TEST(CookieText, AttributesAreReadWithoutRegardToCase) {
    TIdCookieRFC2109 cookie;
    cookie.ParseCookieText("n=v; path=\"/x\"; secure; Domain=example.org; Version=1; comment=c");
    EXPECT_EQ(cookie.CookieName, "n");
    EXPECT_EQ(cookie.CookieValue, "v");
    EXPECT_EQ(cookie.CookiePath, "/x");
    EXPECT_TRUE(cookie.CookieSecure);
    EXPECT_EQ(cookie.CookieDomain, "example.org");
    EXPECT_EQ(cookie.CookieVersion, "1");
    EXPECT_EQ(cookie.CookieComment, "c");
    EXPECT_EQ(cookie.CookieMaxAge, -1);
    EXPECT_EQ(cookie.CookieStyle, TIdCookieStyle::Netscape);

    // The same text again is not parsed a second time.
    cookie.CookiePath = "/changed";
    cookie.ParseCookieText(cookie.LastParsedText);
    EXPECT_EQ(cookie.CookiePath, "/changed");

    cookie.ParseCookieText("n=v; max-age=soon");
    EXPECT_EQ(cookie.CookieMaxAge, -1);
    EXPECT_FALSE(cookie.CookieSecure);
    EXPECT_FALSE(cookie.CookieHttpOnly);

    cookie.ParseCookieText("n=v; httponly; samesite=Lax");
    EXPECT_TRUE(cookie.CookieHttpOnly);
    EXPECT_EQ(cookie.CookieSameSite, "Lax");
}

TEST_F(CookieAtFixedInstant, ExpiryAndMaxAgeDeriveFromEachOther) {
    TIdCookieRFC2109 fromExpires;
    fromExpires.AssignExpires("Sun, 06 Nov 1994 14:30:00 GMT");
    EXPECT_EQ(fromExpires.CookieMaxAge, 9000);
    fromExpires.AssignExpires("Sun, 06 Nov 1994 11:00:00 GMT");
    EXPECT_EQ(fromExpires.CookieMaxAge, -3600);
    fromExpires.AssignExpires("not a date");
    EXPECT_EQ(fromExpires.CookieMaxAge, -3600);
    EXPECT_EQ(fromExpires.CookieExpires, "not a date");

    TIdCookieRFC2109 fromMaxAge;
    fromMaxAge.ParseCookieText("n=v; max-age=60");
    EXPECT_EQ(fromMaxAge.CookieExpires, "Sun, 6 Nov 1994 13:01:00 +0100");
    EXPECT_EQ(fromMaxAge.CookieMaxAge, 60);
    EXPECT_EQ(fromMaxAge.CookieStyle, TIdCookieStyle::Netscape);
    EXPECT_EQ(fromMaxAge.ServerCookieText(), "n=v; expires=Sun, 6 Nov 1994 13:01:00 +0100");

    TIdCookieRFC2109 withExpires;
    withExpires.ParseCookieText("n=v; expires=Sun, 06 Nov 1994 14:00:00 GMT; max-age=5");
    EXPECT_EQ(withExpires.CookieStyle, TIdCookieStyle::RFC2109);
    EXPECT_EQ(withExpires.CookieMaxAge, 5);
    EXPECT_EQ(withExpires.ServerCookieText(), "n=v");
}

TEST_F(CookieAtFixedInstant, SetCookieTextsAreWrittenByteForByte) {
    struct Case {
        const char* name;
        std::string value, path, domain, comment, version;
        bool secure;
        int64_t maxAge;
        std::string text;
        bool httpOnly = false;
        std::string sameSite;
    };
    const Case kCases[] = {
        {"session cookie", "v", "/", "", "", "", false, -1, "n=v; path=/", false, ""},
        {"empty value", "", "/", "", "", "", false, -1, "path=/", false, ""},
        {"max-age becomes a GMT expiry", "v", "/", "", "", "", false, 3600,
         "n=v; path=/; expires=Sun, 6-Nov-1994 13:00:00 GMT", false, ""},
        {"max-age zero", "v", "", "", "", "", false, 0, "n=v; expires=Sun, 6-Nov-1994 12:00:00 GMT",
         false, ""},
        {"every attribute", "v", "", "d", "c", "1", true, -1,
         "n=v; domain=d; secure; comment=c; version=1", false, ""},
        {"kept from scripts and other sites", "v", "/", "", "", "", false, -1,
         "n=v; path=/; HttpOnly; SameSite=Strict", true, "Strict"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TIdServerCookies cookies;
        TIdServerCookie* cookie = cookies.AddServerCookie();
        cookie->CookieName = "n";
        cookie->CookieValue = c.value;
        cookie->CookiePath = c.path;
        cookie->CookieDomain = c.domain;
        cookie->CookieComment = c.comment;
        cookie->CookieVersion = c.version;
        cookie->CookieSecure = c.secure;
        cookie->CookieMaxAge = c.maxAge;
        cookie->CookieHttpOnly = c.httpOnly;
        cookie->CookieSameSite = c.sameSite;
        TIdCookieRFC2109* asItem = cookies.CookieAt(0);
        EXPECT_EQ(asItem->ServerCookieText(), c.text);
    }
}

TEST(CookieText, RFC2109CookieWritesMaxAgeInsteadOfExpires) {
    TIdCookies cookies;
    TIdCookieRFC2109* cookie = cookies.NewCookie();
    cookie->CookieName = "n";
    cookie->CookieValue = "v";
    cookie->CookieMaxAge = 30;
    EXPECT_EQ(cookie->ServerCookieText(), "n=v; max-age=30");
    cookie->CookieExpires = "Sun, 06 Nov 1994 14:00:00 GMT";
    EXPECT_EQ(cookie->ServerCookieText(), "n=v");

    TIdNetscapeCookie netscape;
    netscape.CookieName = "n";
    netscape.CookieValue = "v";
    netscape.CookieExpires = "Sun, 06 Nov 1994 14:00:00 GMT";
    EXPECT_EQ(netscape.ServerCookieText(), "n=v; expires=Sun, 06 Nov 1994 14:00:00 GMT");
}

TEST(CookieText, AppendHelpersSeparateWithSemicolonAndBlank) {
    EXPECT_EQ(AppendCookieAttribute("path", "", "n=v"), "n=v");
    EXPECT_EQ(AppendCookieAttribute("path", "/", ""), "path=/");
    EXPECT_EQ(AppendCookieAttribute("path", "/", "n=v"), "n=v; path=/");
    EXPECT_EQ(AppendCookieFlag("secure", ""), "secure");
    EXPECT_EQ(AppendCookieFlag("secure", "n=v"), "n=v; secure");
}
