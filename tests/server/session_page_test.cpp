#include "server/session_page.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/http_session.h"
#include "engine/tcp_server.h"
#include "server/server_limits.h"

namespace {

const std::string kHead = "<html><head><title>Virtual folder</title></head><body>";
const std::string kTools =
    "</table><h1>Tools:</h1><h2>Add new parameter</h2><form method=\"POST\">"
    "<p>Name: <input type=\"text\" Name=\"ParamName\"></p>"
    "<p>value: <input type=\"text\" Name=\"Param\"></p>"
    "<p><input type=\"Submit\"><input type=\"reset\"></p></form><h2>Other:</h2>";

// One request to the page with the given path and parameter lines, for a
// session of the fixture's list (or none).
class SessionPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        List.OnSessionEnd = [this](TIdHTTPSession&) { ++Ends; };
        Session = List.StartSession("127.0.0.1", "qwErtz123456789");
        Session->SessionValues.Add("StartTime=12:00:00");
    }

    std::string Serve(const std::string& path, const std::string& params,
                      const std::shared_ptr<TIdHTTPSession>& session, std::string* type = nullptr) {
        TIdTCPServer server;
        TIdPeerThread thread(server, nullptr);
        TIdHTTPRequestInfo request;
        request.RequestPath = path;
        request.ParamList.SetText(params);
        request.ActiveSession = session;
        TIdHTTPResponseInfo response;
        ServeSessionPage(thread, request, response);
        EXPECT_EQ(response.StatusCode, 200);
        if (type) *type = response.ContentType;
        return response.BodyText;
    }

    static std::string Page(const std::string& raw, const std::string& path,
                            const std::string& numViews = "") {
        return kHead + "<h1>Session informations</h1><table border=1>" +
               "<tr><td>SessionID</td><td>qwErtz123456789</td></tr>" +
               "<tr><td>Number of page requested during this session</td><td>" + numViews +
               "</td></tr><tr><td>Session data (raw)</td><td><pre>" + raw + "</pre></td></tr>" +
               kTools + "<p><a href=\"" + path + "?action=close\">Close current session</a></p>" +
               "</body></html>";
    }

    int Ends = 0;
    TIdHTTPDefaultSessionList List;
    std::shared_ptr<TIdHTTPSession> Session;
};

}  // namespace

TEST_F(SessionPageTest, ShowsTheSessionWithEmptyCounterAndTheCloseLink) {
    std::string type;
    EXPECT_EQ(Serve("/session", "", Session, &type), Page("StartTime=12:00:00\r\n", "/session"));
    EXPECT_EQ(type, "text/HTML");
    EXPECT_EQ(Serve("/Sessions/x", "", Session), Page("StartTime=12:00:00\r\n", "/Sessions/x"));
}

TEST_F(SessionPageTest, ParametersStoreReplaceAndRemoveValues) {
    struct Case {
        const char* name;
        const char* params;
        const char* raw;
    };
    const Case kCases[] = {
        {"store", "ParamName=colour\nParam=blue", "StartTime=12:00:00\r\ncolour=blue\r\n"},
        {"replace, name in other case", "paramname=COLOUR\nparam=red",
         "StartTime=12:00:00\r\nCOLOUR=red\r\n"},
        {"empty name changes nothing", "ParamName=\nParam=x",
         "StartTime=12:00:00\r\nCOLOUR=red\r\n"},
        {"empty value removes", "ParamName=colour\nParam=", "StartTime=12:00:00\r\n"},
        {"query parameter a=1", "ParamName=a\nParam=1", "StartTime=12:00:00\r\na=1\r\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Serve("/session", c.params, Session), Page(c.raw, "/session"));
    }
}

TEST_F(SessionPageTest, StoreThatWouldPassTheSessionsBoundIsRefusedAndSaidSo) {
    // "StartTime=12:00:00\r\n" and "big=" ... "\r\n" fill the bound exactly.
    const std::string fits(limits::SessionValuesMaxBytes - 26, 'v');
    struct Case {
        const char* name;
        std::string value;
        bool stored;
    };
    const Case kCases[] = {
        {"one byte over the bound", fits + "v", false},
        {"far over the bound", std::string(4 << 20, 'v'), false},
        {"exactly the bound", fits, true},
        {"a larger value in place of a stored one", fits + "v", false},
        {"a smaller value in place of a stored one", "small", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string before = Session->SessionValues.Text();
        const std::string page = Serve("/session", "ParamName=big\nParam=" + c.value, Session);
        EXPECT_EQ(Session->SessionValues.Values("big") == c.value, c.stored);
        if (!c.stored) {
            EXPECT_TRUE(Session->SessionValues.Text() == before);
        }
        EXPECT_EQ(page.find("<p>Not stored: a session keeps at most 16384 bytes of values.</p>") !=
                      std::string::npos,
                  !c.stored);
    }
}

TEST_F(SessionPageTest, StoresPastTheTotalOfAllSessionsAreRefusedUntilASessionGoes) {
    const std::size_t saved = TIdHTTPSession::ValuesTotalBound;
    const std::size_t before = TIdHTTPSession::ValuesBytesCharged();
    TIdHTTPSession::ValuesTotalBound = before + 30000;
    const std::string value(10000, 'v');
    const auto refused = [](const std::string& page) {
        return page.find("<p>Not stored: the sessions together keep at most") != std::string::npos;
    };
    std::vector<std::shared_ptr<TIdHTTPSession>> others;
    for (int i = 0; i < 3; ++i) {
        others.push_back(List.StartSession("127.0.0.2", "other" + std::to_string(i)));
        SCOPED_TRACE(i);
        const std::string page = Serve("/session", "ParamName=big\nParam=" + value, others.back());
        EXPECT_EQ(refused(page), i == 2);
        EXPECT_EQ(others.back()->SessionValues.Values("big").empty(), i == 2);
    }
    // A smaller value in place of a stored one needs no more room.
    EXPECT_FALSE(refused(Serve("/session", "ParamName=big\nParam=small", others[0])));
    // Ended and let go, a session gives its bytes back.
    others[1]->EndAndRelease();
    others.erase(others.begin() + 1);
    EXPECT_FALSE(refused(Serve("/session", "ParamName=big\nParam=" + value, others[1])));
    for (const auto& other : others) other->EndAndRelease();
    others.clear();
    EXPECT_EQ(TIdHTTPSession::ValuesBytesCharged(), before);
    TIdHTTPSession::ValuesTotalBound = saved;
}

TEST_F(SessionPageTest, InsertedValuesAreShownAsText) {
    Session->SessionValues.Clear();
    Serve("/session", "ParamName=NumViews\nParam=<b>&\"x\"", Session);
    EXPECT_EQ(Serve("/s<\"&>", "", Session),
              Page("NumViews=&lt;b&gt;&amp;&quot;x&quot;\r\n", "/s&lt;&quot;&amp;&gt;",
                   "&lt;b&gt;&amp;&quot;x&quot;"));
}

TEST_F(SessionPageTest, CloseActionEndsTheSessionOnce) {
    const std::string cleared =
        kHead + "<h1>Session cleared</h1><p><a href=\"/sessions\">Back</a></p></body></html>";
    EXPECT_EQ(Serve("/session", "action=CLOSE", Session), cleared);
    EXPECT_EQ(Ends, 1);
    EXPECT_EQ(List.FindSession("qwErtz123456789", ""), nullptr);
    // A second close of the same, already ended session, and one without a session.
    EXPECT_EQ(Serve("/session", "action=close", Session), cleared);
    EXPECT_EQ(Serve("/session", "action=close", nullptr), cleared);
    EXPECT_EQ(Ends, 1);
}

TEST_F(SessionPageTest, WithoutSessionSaysSo) {
    EXPECT_EQ(Serve("/session", "ParamName=a\nParam=1", nullptr),
              kHead + "<p color=#FF000>No session</p></body></html>");
}
