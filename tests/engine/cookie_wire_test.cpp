#include "engine/http_response_info.h"

#include <gtest/gtest.h>

#include <mutex>

#include "engine/answer_writer.h"
#include "engine/base/date_time.h"
#include "engine/http_server.h"
#include "engine/platform/clock.h"
#include "engine/tcp_server.h"
#include "support/raw_client.h"
#include "support/scoped_time_zone.h"

TEST(CookieWire, SetCookieLinesFollowTheHeaderLinesInsideTheHeaderBlock) {
    TScopedTimeZone zone("UTC0");
    SetClockForTesting([] { return EncodeDateTime(2024, 3, 1, 12, 0, 0); });
    auto pair = MakeConnectionPair();
    {
        TIdHTTPResponseInfo response;
        response.ContentType = "text/plain";
        TIdServerCookie* session = response.CookieList.AddServerCookie();
        session->CookieName = "IDHTTPSESSIONID";
        session->CookieValue = "abcdefghijklmno";
        session->CookiePath = "/";
        TIdServerCookie* timed = response.CookieList.AddServerCookie();
        timed->CookieName = "theme";
        timed->CookieValue = "dark";
        timed->CookieMaxAge = 3600;
        response.BodyText = "x";
        TIdAnswerWriter(pair.Connection->Transport()).Write(response);
        pair.Connection->DropConnection();
    }
    SetClockForTesting(nullptr);
    const std::string sent = pair.Peer->ReadAll();
    const std::string cookies =
        "Set-Cookie: IDHTTPSESSIONID=abcdefghijklmno; path=/\r\n"
        "Set-Cookie: theme=dark; expires=Fri, 1-Mar-2024 13:00:00 GMT\r\n"
        "\r\nx";
    ASSERT_GE(sent.size(), cookies.size());
    EXPECT_EQ(sent.substr(sent.size() - cookies.size()), cookies) << sent;
    // One header block: the built lines first, the cookies last, then the empty line.
    EXPECT_EQ(sent.find("\r\n\r\n"), sent.size() - 5);
    EXPECT_LT(sent.find("Content-Type: text/plain\r\n"), sent.find("Set-Cookie"));
}

TEST(CookieWire, EveryCookieOfEveryCookieLineReachesTheRequestInOrder) {
    TIdHTTPServer server;
    server.Bindings.Add("127.0.0.1", 0);
    std::mutex lock;
    std::string seen;
    server.OnCommandGet = [&](TIdPeerThread&, TIdHTTPRequestInfo& request, TIdHTTPResponseInfo&) {
        std::lock_guard<std::mutex> guard(lock);
        for (int i = 0; i < request.CookieList.Count(); ++i) {
            TIdCookieRFC2109* c = request.CookieList.CookieAt(i);
            seen += c->CookieName + "=" + c->CookieValue + "|";
        }
    };
    server.SetActive(true);
    Exchange(server.Bindings[0].Port,
             "GET / HTTP/1.0\r\nCookie: a=1; b=two\r\nHost: h\r\ncookie: c=3\r\n\r\n");
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(seen, "a=1|b=two|c=3|");
}
