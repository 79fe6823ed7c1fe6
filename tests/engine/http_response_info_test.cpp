#include "engine/http_response_info.h"

#include <gtest/gtest.h>

#include "engine/base/exceptions.h"
#include "engine/tcp_server.h"
#include "support/raw_client.h"

namespace {

// What the record sent, read from the other end after the connection closes.
std::string Sent(ConnectionPair& pair) {
    pair.Connection->DropConnection();
    return pair.Peer->ReadAll();
}

}  // namespace

TEST(ResponseInfo, SetStatusGivesTheReasonTextOfEveryCode) {
    struct Case {
        int code;
        const char* reason;
    };
    const Case cases[] = {
        {100, "Continue"},
        {200, "OK"},
        {203, "Non-authoritative Information"},
        {302, "Moved Temporarily"},
        {401, "Unauthorized"},
        {405, "Method not allowed"},
        {413, "Request Entity To Long"},
        {414, "Request-URI Too Long. 256 Chars max"},
        {504, "Gateway timeout"},
        {505, "HTTP version not supported"},
        {402, "Unknown Response Code"},
        {999, "Unknown Response Code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        TIdHTTPResponseInfo response(nullptr);
        response.SetStatus(c.code);
        EXPECT_EQ(response.StatusCode, c.code);
        EXPECT_EQ(response.ReasonText, c.reason);
        EXPECT_FALSE(response.CloseAfterReply());
    }
}

TEST(ResponseInfo, NotFoundClosesEvenAKeptConnection) {
    TIdHTTPResponseInfo response(nullptr);
    response.SetCloseAfterReply(false);
    EXPECT_EQ(response.Connection, "keep-alive");
    response.SetStatus(404);
    EXPECT_EQ(response.ReasonText, "Not Found");
    EXPECT_TRUE(response.CloseAfterReply());
    EXPECT_EQ(response.Connection, "close");
}

TEST(ResponseInfo, FreshRecordSendsItsHeaderAndBodyByteForByte) {
    auto pair = MakeConnectionPair();
    TIdHTTPResponseInfo response(pair.Connection.get());
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_EQ(response.Server, "HTTPEngine/9.0.14");
    EXPECT_EQ(response.Connection, "");
    response.BodyText = "hello";
    response.SetCloseAfterReply(true);
    response.Server = "Zelmar 1.03 beta";
    response.SendBody();
    EXPECT_EQ(
        Sent(pair),
        "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\nContent-Length: 5\r\n"
        "Server: Zelmar 1.03 beta\r\n\r\nhello");
    EXPECT_TRUE(response.BodyText.empty());
}

TEST(ResponseInfo, ChallengeRealmDemandsBasicCredentials) {
    {
        auto pair = MakeConnectionPair();
        TIdHTTPResponseInfo response(pair.Connection.get());
        response.ChallengeRealm = "R";
        response.BodyText = "T";
        response.SendBody();
        EXPECT_EQ(Sent(pair),
                  "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/html\r\nContent-Length: 1\r\n"
                  "Server: HTTPEngine/9.0.14\r\nWWW-Authenticate: Basic realm=\"R\"\r\n\r\nT");
    }
    {
        auto pair = MakeConnectionPair();
        TIdHTTPResponseInfo response(pair.Connection.get());
        response.ChallengeRealm = "R";
        response.SendHeader();
        const std::string body = "<HTML><BODY><B>401 Unauthorized</B></BODY></HTML>";
        EXPECT_EQ(response.BodyText, body);
        response.SendBody();
        std::string sent = Sent(pair);
        EXPECT_NE(sent.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
                  std::string::npos);
        EXPECT_EQ(sent.substr(sent.size() - body.size()), body);
    }
}

TEST(ResponseInfo, LengthSetByTheHandlerIsSentWithoutABody) {
    auto pair = MakeConnectionPair();
    TIdHTTPResponseInfo response(pair.Connection.get());
    response.SetContentLength(1000);
    response.SendHeader();
    std::string sent = Sent(pair);
    EXPECT_NE(sent.find("Content-Length: 1000\r\n"), std::string::npos);
    EXPECT_EQ(sent.substr(sent.size() - 4), "\r\n\r\n");
}

TEST(ResponseInfo, CustomLinesFollowTheBuiltOnesAndTakeOverTheirNames) {
    auto pair = MakeConnectionPair();
    TIdHTTPResponseInfo response(pair.Connection.get());
    response.CustomHeaders.Add("Content-type: text/plain");
    response.CustomHeaders.Add("server: custom");
    response.Location = "/there";
    response.SendHeader();
    EXPECT_EQ(Sent(pair),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-type: text/plain\r\nServer: "
              "HTTPEngine/9.0.14\r\n"
              "Location: /there\r\n\r\n");
}

TEST(ResponseInfo, HeaderGoesOutOnlyOnce) {
    auto pair = MakeConnectionPair();
    TIdHTTPResponseInfo response(pair.Connection.get());
    response.SendHeader();
    EXPECT_THROW(response.SendHeader(), EIdHTTPHeaderAlreadyWritten);
    EXPECT_EQ(Sent(pair),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nServer: HTTPEngine/9.0.14\r\n\r\n");
}

TEST(ResponseInfo, ReplyStreamIsSentAndFreedOnlyWhenOwned) {
    TStringStream stream("stream body");
    stream.SetPosition(4);  // sending starts from the beginning whatever the position
    auto pair = MakeConnectionPair();
    {
        TIdHTTPResponseInfo response(pair.Connection.get());
        response.ReplyStream = &stream;
        response.OwnsReplyStream = false;
        response.BodyText = "ignored";
        response.SendBody();
        EXPECT_EQ(response.ReplyStream, nullptr);
    }
    std::string sent = Sent(pair);
    EXPECT_EQ(sent.substr(sent.size() - 11), "stream body");
    EXPECT_EQ(stream.DataString(), "stream body");  // still alive
}

TEST(ResponseInfo, SendBodyWithoutABodySendsTheStatusPage) {
    auto pair = MakeConnectionPair();
    TIdHTTPResponseInfo response(pair.Connection.get());
    response.SetStatus(204);
    response.SendBody();
    std::string sent = Sent(pair);
    EXPECT_EQ(sent.substr(sent.find("\r\n\r\n") + 4),
              "<HTML><BODY><B>204 No Content</B></BODY></HTML>\r\n");
}
