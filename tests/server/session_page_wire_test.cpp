// The session page as a browser meets it: through the dispatcher, with the
// session cookie the server set on the first answer.
#include "server/session_page.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "live_server.h"
#include "raw_client.h"

namespace {

class SessionPageWire : public ::testing::Test {
  protected:
    void SetUp() override {
        Root = Tmp.Path() + "/www";
        Tmp.Write("www/index.html", "<p>index</p>");
        Server = std::make_unique<LiveServer>(Root, Tmp.Path());
        Server->Server->SetSessionState(true);
        Server->Server->AutoStartSession = true;
        Server->Server->SessionTimeOut = 600000;
        Server->Server->OnSessionEnd = [this](TIdHTTPSession&) { ++Ends; };
        Server->Start();
        // The first answer brings the cookie every later request sends back.
        const HttpAnswer first = Ask("GET /session HTTP/1.0\r\n\r\n");
        const std::string setCookie = HeaderValue(first, "Set-Cookie");
        ASSERT_EQ(setCookie.rfind("IDHTTPSESSIONID=", 0), 0u) << first.Head;
        Cookie = setCookie.substr(0, setCookie.find(';'));
        Key = Cookie.substr(Cookie.find('=') + 1);
    }

    void TearDown() override { Server.reset(); }

    HttpAnswer Ask(const std::string& request) {
        return ParseAnswer(Exchange(Server->Port(), request));
    }
    HttpAnswer Get(const std::string& target) {
        return Ask("GET " + target + " HTTP/1.0\r\nCookie: " + Cookie + "\r\n\r\n");
    }
    HttpAnswer Post(const std::string& target, const std::string& form) {
        return Ask("POST " + target + " HTTP/1.0\r\nCookie: " + Cookie +
                   "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   std::to_string(form.size()) + "\r\n\r\n" + form);
    }
    // The text between <pre> and </pre>: the session's raw values, less the
    // request counter's line, which every request changes.
    static std::string RawValues(const HttpAnswer& answer) {
        const std::size_t from = answer.Body.find("<pre>");
        const std::size_t to = answer.Body.find("</pre>");
        if (from == std::string::npos || to == std::string::npos) return "<no raw values>";
        std::string raw = answer.Body.substr(from + 5, to - from - 5);
        if (raw.rfind("NumViews=", 0) == 0) raw.erase(0, raw.find("\r\n") + 2);
        return raw;
    }

    TempFolder Tmp;
    std::string Root;
    std::unique_ptr<LiveServer> Server;
    std::string Cookie, Key;
    std::atomic<int> Ends{0};
};

TEST_F(SessionPageWire, ShowsTheCallersSessionUnderEverySessionDocument) {
    // The first request of the session was the fixture's.
    int requests = 1;
    for (const char* path : {"/session", "/Sessions/x"}) {
        SCOPED_TRACE(path);
        ++requests;
        const HttpAnswer page = Get(path);
        EXPECT_EQ(page.Status, 200);
        EXPECT_EQ(HeaderValue(page, "Content-Type"), "text/HTML");
        EXPECT_EQ(HeaderValue(page, "Set-Cookie"), "");
        EXPECT_NE(page.Body.find("<tr><td>SessionID</td><td>" + Key + "</td></tr>"),
                  std::string::npos);
        EXPECT_NE(page.Body.find("<tr><td>Number of page requested during this session</td>"
                                 "<td>" +
                                 std::to_string(requests) + "</td></tr>"),
                  std::string::npos)
            << page.Body;
        EXPECT_NE(page.Body.find(std::string("<a href=\"") + path +
                                 "?action=close\">Close current session</a>"),
                  std::string::npos);
    }
}

TEST_F(SessionPageWire, TheCounterCountsEveryRequestOfTheSessionAndRestartsOverAStoredWord) {
    // Requests for files count too; a request without the cookie is another session's.
    Get("/index.html");
    Get("/missing.html");
    Ask("GET /index.html HTTP/1.0\r\n\r\n");
    EXPECT_NE(Get("/session").Body.find("during this session</td><td>4</td>"), std::string::npos);
    // A client may store any text under the counter's name.
    Get("/session?ParamName=NumViews&Param=many");
    EXPECT_NE(Get("/session").Body.find("during this session</td><td>1</td>"), std::string::npos);
}

TEST_F(SessionPageWire, PostedAndQueriedParametersStoreAndRemoveValues) {
    EXPECT_EQ(RawValues(Post("/session", "ParamName=colour&Param=blue")), "colour=blue\r\n");
    EXPECT_EQ(RawValues(Get("/session?ParamName=a&Param=1")), "colour=blue\r\na=1\r\n");
    EXPECT_EQ(RawValues(Post("/session", "ParamName=colour&Param=")), "a=1\r\n");
    EXPECT_EQ(RawValues(Post("/session", "ParamName=&Param=x")), "a=1\r\n");
    EXPECT_EQ(RawValues(Post("/session", "ParamName=tag&Param=%3Cb%3E")),
              "a=1\r\ntag=&lt;b&gt;\r\n");
}

TEST_F(SessionPageWire, CloseActionEndsTheSessionAndTheNextRequestGetsANewOne) {
    const HttpAnswer closed = Get("/session?action=CLOSE");
    EXPECT_EQ(closed.Body,
              "<html><head><title>Virtual folder</title></head><body><h1>Session cleared</h1>"
              "<p><a href=\"/sessions\">Back</a></p></body></html>");
    EXPECT_EQ(Ends, 1);
    const HttpAnswer back = Get("/sessions");
    const std::string setCookie = HeaderValue(back, "Set-Cookie");
    ASSERT_EQ(setCookie.rfind("IDHTTPSESSIONID=", 0), 0u) << back.Head;
    EXPECT_EQ(setCookie.find(Key), std::string::npos);
    EXPECT_EQ(back.Body.find(Key), std::string::npos);
}

}  // namespace

TEST_F(SessionPageWire, HeadGetsThePageHeaderAndNoBody) {
    const HttpAnswer head = Ask("HEAD /session HTTP/1.0\r\nCookie: " + Cookie + "\r\n\r\n");
    EXPECT_EQ(head.Status, 200) << head.Head;
    EXPECT_NE(HeaderValue(head, "Content-Length"), "");
    EXPECT_NE(HeaderValue(head, "Content-Length"), "0");
    EXPECT_EQ(head.Body, "");
}
