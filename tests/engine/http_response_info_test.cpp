#include "engine/http_response_info.h"

#include <gtest/gtest.h>

#include "engine/streams.h"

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
        TIdHTTPResponseInfo response;
        response.SetStatus(c.code);
        EXPECT_EQ(response.StatusCode, c.code);
        EXPECT_EQ(response.ReasonText, c.reason);
        EXPECT_FALSE(response.CloseAfterReply());
    }
}

TEST(ResponseInfo, NotFoundClosesEvenAKeptConnection) {
    TIdHTTPResponseInfo response;
    response.SetCloseAfterReply(false);
    EXPECT_EQ(response.Connection, "keep-alive");
    response.SetStatus(404);
    EXPECT_EQ(response.ReasonText, "Not Found");
    EXPECT_TRUE(response.CloseAfterReply());
    EXPECT_EQ(response.Connection, "close");
}

TEST(ResponseInfo, FreshRecordHoldsTheDescribedDefaults) {
    TIdHTTPResponseInfo response;
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_EQ(response.Server, "HTTPEngine/9.0.14");
    EXPECT_EQ(response.ContentType, "text/html");
    EXPECT_EQ(response.Connection, "");
    EXPECT_EQ(response.ContentLength(), -1);
    EXPECT_FALSE(response.HasBody());
}

TEST(ResponseInfo, BodyOfEachKindIsDroppedAndAStreamFreedOnlyWhenOwned) {
    TStringStream stream("stream body");
    {
        TIdHTTPResponseInfo response;
        response.ReplyStream = &stream;
        response.OwnsReplyStream = false;
        response.BodyText = "text";
        EXPECT_TRUE(response.HasBody());
        response.DropBody();
        EXPECT_EQ(response.ReplyStream, nullptr);
        EXPECT_TRUE(response.BodyText.empty());
        EXPECT_FALSE(response.HasBody());
    }
    EXPECT_EQ(stream.DataString(), "stream body");  // still alive
}
