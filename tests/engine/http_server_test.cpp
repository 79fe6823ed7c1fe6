#include "engine/http_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

#include "engine/base/exceptions.h"
#include "support/raw_client.h"

namespace {

// What a handler saw of its request, copied out on the connection thread.
struct Seen {
    int Calls = 0;
    std::string Method, Path, Query, RawParams, Form, Params, Version, Host, Line, Client;
    std::string User, Password, BodyStreamText;
    bool HasCredentials = false;
};

class HttpServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Server.Bindings.Add("127.0.0.1", 0);
        Server.OnCommandGet = [this](TIdPeerThread& thread, TIdHTTPRequestInfo& request,
                                     TIdHTTPResponseInfo& response) {
            {
                std::lock_guard<std::mutex> guard(Lock);
                ++Last.Calls;
                Last.Method = request.RequestMethod;
                Last.Path = request.RequestPath;
                Last.Query = request.QueryText;
                Last.RawParams = request.RawParamText;
                Last.Form = request.FormText;
                Last.Params = request.ParamList.Text();
                Last.Version = request.ProtocolVersion;
                Last.Host = request.Host;
                Last.Line = request.RequestLine;
                Last.Client = request.ClientAddress;
                Last.User = request.CredentialUser;
                Last.Password = request.CredentialPassword;
                Last.HasCredentials = request.HasCredentials;
                if (auto* memory = dynamic_cast<TMemoryStream*>(request.BodyStream.get()))
                    Last.BodyStreamText = memory->Data();
            }
            if (Handler) Handler(thread, request, response);
        };
    }

    int Port() {
        if (!Server.Active()) Server.SetActive(true);
        return Server.Bindings[0].Port;
    }
    Seen Snapshot() {
        std::lock_guard<std::mutex> guard(Lock);
        return Last;
    }
    static std::string Body(const std::string& response) {
        std::size_t end = response.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : response.substr(end + 4);
    }

    std::mutex Lock;
    Seen Last;
    TIdHTTPGetEvent Handler;
    TIdHTTPServer Server;
};

}  // namespace

TEST_F(HttpServerTest, GetWithQueryFillsTheRequestRecord) {
    Handler = [](TIdPeerThread&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& response) {
        response.BodyText = "ok";
    };
    const std::string request = "GET /a?x=1&y=a+b%2Bc HTTP/1.0\r\nHost: here\r\n\r\n";
    // The same request cut into two pieces at every offset.
    for (std::size_t cut = 0; cut <= request.size(); cut += 3) {
        SCOPED_TRACE(cut);
        RawClient client(Port());
        client.Send(request.substr(0, cut));
        client.Send(request.substr(cut));
        std::string answer = client.ReadAll();
        EXPECT_EQ(answer.substr(0, 17), "HTTP/1.1 200 OK\r\n");
        EXPECT_EQ(Body(answer), "ok");
        Seen seen = Snapshot();
        EXPECT_EQ(seen.Method, "GET");
        EXPECT_EQ(seen.Path, "/a");
        EXPECT_EQ(seen.Query, "x=1&y=a+b%2Bc");
        EXPECT_EQ(seen.RawParams, "x=1&y=a+b%2Bc");
        EXPECT_EQ(seen.Params, "x=1\r\ny=a b+c\r\n");
        EXPECT_EQ(seen.Version, "HTTP/1.0");
        EXPECT_EQ(seen.Host, "here");
        EXPECT_EQ(seen.Line, "GET /a?x=1&y=a+b%2Bc HTTP/1.0");
        EXPECT_EQ(seen.Client, "127.0.0.1");
        EXPECT_FALSE(seen.HasCredentials);
    }
}

TEST_F(HttpServerTest, TargetIsDecodedAndCutAtTheFirstAndLastSpace) {
    struct Case {
        const char* line;
        const char* method;
        const char* path;
        const char* version;
        const char* host;
    };
    const Case cases[] = {
        {"get /a%20b/c%41.txt HTTP/1.1", "GET", "/a b/cA.txt", "HTTP/1.1", ""},
        {"GET /a b HTTP/1.0", "GET", "/a b", "HTTP/1.0", ""},
        {"GET http://example.org:81/p/q HTTP/1.1", "GET", "/p/q", "HTTP/1.1", "example.org"},
        {"HEAD * HTTP/1.1", "HEAD", "*", "HTTP/1.1", ""},
        {"GET /", "GET", "", "/", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Exchange(Port(), std::string(c.line) + "\r\n\r\n");
        Seen seen = Snapshot();
        EXPECT_EQ(seen.Method, c.method);
        EXPECT_EQ(seen.Path, c.path);
        EXPECT_EQ(seen.Version, c.version);
        EXPECT_EQ(seen.Host, c.host);
    }
}

TEST_F(HttpServerTest, UrlencodedPostDecodesBodyAndQueryUnlessACharsetFollows) {
    struct Case {
        const char* contentType;
        const char* params;
    };
    const Case cases[] = {
        {"application/x-www-form-urlencoded", "p=1\r\nq=2\r\n"},
        {"Application/X-WWW-Form-Urlencoded", "p=1\r\nq=2\r\n"},
        {"application/x-www-form-urlencoded; charset=utf-8", "q=2\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentType);
        Exchange(Port(), std::string("POST /f?q=2 HTTP/1.0\r\nContent-Type: ") + c.contentType +
                             "\r\nContent-Length: 3\r\n\r\np=1");
        Seen seen = Snapshot();
        EXPECT_EQ(seen.Form, "p=1");
        EXPECT_EQ(seen.RawParams, "p=1&q=2");
        EXPECT_EQ(seen.Params, c.params);
    }
}

TEST_F(HttpServerTest, PostBodyArrivingInManySmallPiecesIsReadWhole) {
    std::string body;
    for (int i = 0; i < 300; ++i) body += "k" + std::to_string(i) + "=v&";
    body += "end=1";
    RawClient client(Port());
    client.Send(
        "POST /p HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n");
    for (std::size_t i = 0; i < body.size(); i += 7) client.Send(body.substr(i, 7));
    EXPECT_EQ(client.ReadAll().substr(0, 17), "HTTP/1.1 200 OK\r\n");
    Seen seen = Snapshot();
    EXPECT_EQ(seen.Form, body);
    EXPECT_EQ(seen.Params.substr(seen.Params.size() - 7), "end=1\r\n");
}

TEST_F(HttpServerTest, PostWithoutLengthReadsUntilTheClientClosesAndGetsNoAnswer) {
    std::promise<std::string> form;
    Handler = [&](TIdPeerThread&, TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
        response.BodyText = "unsendable";
        if (request.RequestPath == "/until-close") form.set_value(request.FormText);
    };
    RawClient client(Port());
    client.Send("POST /until-close HTTP/1.0\r\n\r\nall of it");
    client.ShutdownSend();
    EXPECT_EQ(client.ReadAll(), "");
    EXPECT_EQ(form.get_future().get(), "all of it");

    // Content-Length 0 reads nothing, so the bytes after the header stay unread.
    std::string answer = Exchange(Port(), "POST /p HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(answer.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(Snapshot().Form, "");
}

TEST_F(HttpServerTest, SuppliedPostStreamReceivesTheBodyAndStaysWithTheRequest) {
    Server.OnCreatePostStream = [](TIdPeerThread&, std::unique_ptr<TStream>& stream) {
        stream = std::make_unique<TMemoryStream>();
    };
    Exchange(Port(), "POST /p HTTP/1.0\r\nContent-Length: 4\r\n\r\nbody");
    Seen seen = Snapshot();
    EXPECT_EQ(seen.BodyStreamText, "body");
    EXPECT_EQ(seen.Form, "");  // not a text stream
}

TEST_F(HttpServerTest, OtherMethodsGoToOnCommandOtherAndGetNoAnswer) {
    std::promise<std::string> other;
    Server.OnCommandOther = [&](TIdPeerThread&, const std::string& command, const std::string& data,
                                const std::string& version) {
        other.set_value(command + "|" + data + "|" + version);
    };
    EXPECT_EQ(Exchange(Port(), "PUT /x HTTP/1.0\r\nContent-Length: 2\r\n\r\nab"), "");
    EXPECT_EQ(other.get_future().get(), "PUT|/x|HTTP/1.0");
    EXPECT_EQ(Snapshot().Calls, 0);
}

TEST_F(HttpServerTest, OtherMethodWithHeaderLinesRaisesTheEventOncePerRequest) {
    Server.KeepAlive = true;
    std::mutex lock;
    std::vector<std::string> others;
    Server.OnCommandOther = [&](TIdPeerThread&, const std::string& command, const std::string&,
                                const std::string&) {
        std::lock_guard<std::mutex> guard(lock);
        others.push_back(command);
    };
    Handler = [](TIdPeerThread&, TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
        response.BodyText = request.RequestPath;
    };
    RawClient client(Port());
    client.Send(
        "PUT /x HTTP/1.1\r\nHost: a\r\nX-Long: b c\r\nX-More: d e f\r\n\r\n"
        "GET /next HTTP/1.1\r\n\r\n");
    EXPECT_EQ(Body(client.ReadAll()), "/next");
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(others, std::vector<std::string>{"PUT"});
}

TEST_F(HttpServerTest, HandlerExceptionBecomesA500WithItsMessage) {
    Handler = [](TIdPeerThread&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo&) {
        throw Exception("boom");
    };
    std::string answer = Exchange(Port(), "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.substr(0, 36), "HTTP/1.1 500 Internal Server Error\r\n");
    EXPECT_EQ(Body(answer), "boom");

    // With the header already out, only the message follows.
    Handler = [](TIdPeerThread&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& response) {
        response.SetContentLength(3);
        response.SendHeader();
        response.SendHeader();
    };
    answer = Exchange(Port(), "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(Body(answer), "Header has already been written.");
}

// count header lines of 16000 bytes each: 65 of them still fit the block's bound.
std::string HeaderBlock(int count) {
    std::string block;
    for (int i = 0; i < count; ++i)
        block += "X" + std::to_string(i) + ": " + std::string(15995, 'a') + "\r\n";
    return block;
}

TEST_F(HttpServerTest, LargeHeaderBlockWithinItsBoundIsAnswered) {
    const std::string answer = Exchange(Port(), "GET / HTTP/1.0\r\n" + HeaderBlock(65) + "\r\n");
    EXPECT_EQ(answer.substr(0, 17), "HTTP/1.1 200 OK\r\n");
}

TEST_F(HttpServerTest, MalformedRequestsCloseTheConnectionWithoutAByte) {
    struct Case {
        const char* name;
        std::string request;
    };
    const Case cases[] = {
        {"request line without a space", "GET\r\n\r\n"},
        {"empty request line", "\r\nGET / HTTP/1.0\r\n\r\n"},
        {"request line over the limit", "GET /" + std::string(16385, 'a') + " HTTP/1.0\r\n\r\n"},
        {"header line over the limit",
         "GET / HTTP/1.0\r\nX: " + std::string(16385, 'a') + "\r\n\r\n"},
        {"unsupported authorization scheme", "GET / HTTP/1.0\r\nAuthorization: Digest abc\r\n\r\n"},
        {"uneven Base64 credentials", "GET / HTTP/1.0\r\nAuthorization: Basic YWJ\r\n\r\n"},
        {"numeric expiry beyond one day", "GET / HTTP/1.0\r\nExpires: 86400\r\n\r\n"},
        {"peer gone before the header ended", "GET / HTTP/1.0\r\nHost: x\r\n"},
        {"body shorter than its length", "POST / HTTP/1.0\r\nContent-Length: 10\r\n\r\nabc"},
        {"header block over its bound", "GET / HTTP/1.0\r\n" + HeaderBlock(70) + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(Port());
        client.Send(c.request);
        client.ShutdownSend();
        EXPECT_EQ(client.ReadAll(), "");
    }
    EXPECT_EQ(Snapshot().Calls, 0);
}

TEST_F(HttpServerTest, BasicCredentialsSplitAtTheFirstColon) {
    struct Case {
        const char* encoded;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"dTpwOng=", "u", "p:x"},        // u:p:x
        {"YWRtaW4=", "admin", ""},       // admin
        {"OnNlY3JldA==", "", "secret"},  // :secret
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        Exchange(Port(),
                 std::string("GET / HTTP/1.0\r\nAuthorization: basic ") + c.encoded + "\r\n\r\n");
        Seen seen = Snapshot();
        EXPECT_TRUE(seen.HasCredentials);
        EXPECT_EQ(seen.User, c.user);
        EXPECT_EQ(seen.Password, c.password);
    }
}

TEST_F(HttpServerTest, KeepAliveServesTheNextRequestOnTheSameConnection) {
    Server.KeepAlive = true;
    Handler = [](TIdPeerThread&, TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
        response.BodyText = request.RequestPath;
    };
    RawClient client(Port());
    client.Send("GET /one HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    std::string first = client.ReadResponse();
    EXPECT_NE(first.find("\r\nConnection: keep-alive\r\n"), std::string::npos);
    EXPECT_EQ(Body(first), "/one");
    client.Send("GET /two HTTP/1.1\r\n\r\n");
    std::string second = client.ReadAll();
    EXPECT_NE(second.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_EQ(Body(second), "/two");

    // A 404 closes even when the request asked to keep the connection.
    Handler = [](TIdPeerThread&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& response) {
        response.SetStatus(404);
    };
    RawClient other(Port());
    other.Send("GET /gone HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n");
    std::string gone = other.ReadAll();
    EXPECT_EQ(gone.substr(0, 24), "HTTP/1.1 404 Not Found\r\n");
    EXPECT_NE(gone.find("\r\nConnection: close\r\n"), std::string::npos);
}

// A header goes out held back for the body that follows it; when that body
// turns out empty the header must still leave at once, not at the close.
TEST_F(HttpServerTest, KeptAliveAnswersWithEmptyBodiesArriveWhole) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("veskara-empty-body-" + std::to_string(::getpid()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    const std::string empty = (folder / "empty.txt").string();
    const std::string one = (folder / "one.txt").string();
    std::ofstream(empty, std::ios::binary).flush();
    std::ofstream(one, std::ios::binary) << "1";

    Server.KeepAlive = true;
    Handler = [&](TIdPeerThread& thread, TIdHTTPRequestInfo& request,
                  TIdHTTPResponseInfo& response) {
        if (request.RequestPath == "/empty-file") {
            Server.StreamFile(thread, response, empty);
        } else if (request.RequestPath == "/one-byte-file") {
            Server.StreamFile(thread, response, one);
        } else {
            response.ReplyStream = new TMemoryStream();
            response.OwnsReplyStream = true;
        }
    };
    RawClient client(Port());
    for (const char* path : {"/empty-file", "/empty-stream", "/one-byte-file", "/empty-file"}) {
        SCOPED_TRACE(path);
        client.Send(std::string("GET ") + path + " HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
        const std::string answer = client.ReadResponse();
        EXPECT_EQ(answer.substr(0, 17), "HTTP/1.1 200 OK\r\n");
        EXPECT_NE(answer.find("\r\nConnection: keep-alive\r\n"), std::string::npos);
        EXPECT_EQ(Body(answer), std::string(path) == "/one-byte-file" ? "1" : "");
    }
    Server.SetActive(false);
    std::filesystem::remove_all(folder);
}

TEST_F(HttpServerTest, WithoutKeepAliveTheConnectionEndsAfterOneRequest) {
    Handler = [](TIdPeerThread&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& response) {
        response.BodyText = "x";
    };
    std::string answer = Exchange(
        Port(), "GET /1 HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /2 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(Snapshot().Calls, 1);
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_EQ(Body(answer), "x");
}

TEST_F(HttpServerTest, ServerSoftwareAndBodySendTheDescribedBytes) {
    Server.ServerSoftware = "Zelmar 1.03 beta";
    Handler = [](TIdPeerThread&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& response) {
        response.BodyText = "hello";
    };
    EXPECT_EQ(
        Exchange(Port(), "GET / HTTP/1.0\r\n\r\n"),
        "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\nContent-Length: 5\r\n"
        "Server: Zelmar 1.03 beta\r\n\r\nhello");
}

TEST_F(HttpServerTest, HandlerSeesBothEndsOfItsConnection) {
    std::promise<std::string> ends;
    Handler = [&](TIdPeerThread& thread, TIdHTTPRequestInfo&, TIdHTTPResponseInfo&) {
        const TIdSocketHandle& b = thread.Connection().SocketBinding();
        ends.set_value(b.IP + ":" + std::to_string(b.Port) + " " + b.RemoteAddress + ":" +
                       std::to_string(b.RemotePort > 0));
    };
    Exchange(Port(), "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(ends.get_future().get(),
              "127.0.0.1:" + std::to_string(Server.Bindings[0].Port) + " 127.0.0.1:1");
}

TEST_F(HttpServerTest, SessionStateCannotChangeWhileActive) {
    // A timeout of 0 would switch sessions off at activation.
    Server.SessionTimeOut = 60000;
    Server.SetSessionState(true);
    Port();
    try {
        Server.SetSessionState(false);
        FAIL() << "changed while active";
    } catch (const EIdHTTPCannotSwitchSessionStateWhenActive& e) {
        EXPECT_STREQ(e.what(), "Cannot change session state when the server is active.");
    }
    EXPECT_TRUE(Server.SessionState());
}

TEST(HttpParams, DecodingKeepsEmptyPiecesAndEncodedPlusSigns) {
    struct Case {
        const char* text;
        const char* lines;
    };
    const Case cases[] = {
        {"", ""},
        {"a=1&", "a=1\r\n\r\n"},
        {"&&", "\r\n\r\n\r\n"},
        {"a=%2B+%41", "a=+ A\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TStringList params;
        params.Add("old");
        DecodeParams(c.text, params);
        EXPECT_EQ(params.Text(), c.lines);
    }
}
