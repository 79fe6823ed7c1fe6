#include "engine/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/exceptions.h"
#include "engine/byte_source.h"
#include "engine/limits.h"
#include "engine/platform/file_system.h"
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

TEST_F(HttpServerTest, PostWithoutLengthIsAnswered411WhileTheClientKeepsItsSideOpen) {
    RawClient client(Port());
    client.Send("POST /until-close HTTP/1.0\r\n\r\nall of it");
    // Read without closing: the answer comes before the client ends anything.
    const std::string answer = client.ReadResponse();
    EXPECT_EQ(answer.substr(0, 30), "HTTP/1.1 411 Length Required\r\n");
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_EQ(
        Body(answer),
        "<html><head><title>Error</title></head><body><h1>Length Required</h1></body></html>");
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_EQ(Snapshot().Calls, 0);

    // Content-Length 0 reads nothing, so the bytes after the header stay unread.
    std::string served = Exchange(Port(), "POST /p HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(served.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(Snapshot().Form, "");
}

TEST_F(HttpServerTest, ChunkedPostReachesTheHandlerDecodedWithItsLength) {
    std::promise<std::string> seen;
    Handler = [&](TIdPeerThread&, TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
        response.BodyText = "ok";
        seen.set_value(request.FormText + "|" + request.HeaderLines.ValueOf("Content-Length") +
                       "|" + request.HeaderLines.ValueOf("Transfer-Encoding"));
    };
    RawClient client(Port());
    client.Send("POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n");
    // The client waits for the interim answer before it sends the chunks.
    EXPECT_EQ(client.ReadResponse(), "HTTP/1.1 100 Continue\r\n\r\n");
    client.Send("4\r\nwiki\r\n5;ext=1\r\npedia\r\n0\r\nX-Trailer: t\r\n\r\n");
    EXPECT_EQ(Body(client.ReadAll()), "ok");
    EXPECT_EQ(seen.get_future().get(), "wikipedia|9|");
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

TEST_F(HttpServerTest, OtherMethodRaisesTheEventOnceThenGets501) {
    Server.KeepAlive = true;
    std::mutex lock;
    std::vector<std::string> others;
    Server.OnCommandOther = [&](TIdPeerThread&, const std::string& command, const std::string& data,
                                const std::string& version) {
        std::lock_guard<std::mutex> guard(lock);
        others.push_back(command + "|" + data + "|" + version);
    };
    // Header lines with blanks used to be taken for requests of their own.
    const std::string answer =
        Exchange(Port(),
                 "PUT /x HTTP/1.1\r\nHost: a\r\nX-Long: b c\r\nContent-Length: 2\r\n\r\nab"
                 "GET /next HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answer.substr(0, 30), "HTTP/1.1 501 Not Implemented\r\n");
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_EQ(Snapshot().Calls, 0);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(others, std::vector<std::string>{"PUT|/x|HTTP/1.1"});
}

TEST_F(HttpServerTest, HandlerExceptionBecomesA500WithItsMessage) {
    Handler = [](TIdPeerThread&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo&) {
        throw Exception("boom");
    };
    std::string answer = Exchange(Port(), "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.substr(0, 36), "HTTP/1.1 500 Internal Server Error\r\n");
    EXPECT_EQ(Body(answer), "boom");

    // Nothing goes out before the handler returns, so a failure after it had
    // filled its answer (a body, a length, a stream) still turns it into the 500.
    Handler = [](TIdPeerThread&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& response) {
        response.ReplyStream = new TMemoryStream("half of an answer");
        response.SetContentLength(17);
        response.CustomHeaders.Add("X-Filled: 1");
        throw Exception("late");
    };
    answer = Exchange(Port(), "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.substr(0, 36), "HTTP/1.1 500 Internal Server Error\r\n");
    EXPECT_NE(answer.find("\r\nContent-Length: 4\r\n"), std::string::npos) << answer;
    EXPECT_EQ(Body(answer), "late");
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

TEST_F(HttpServerTest, BadRequestsAreAnsweredThenClosedAndTheServerGoesOn) {
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"request line without a space", "GET\r\n\r\n", 400},
        {"empty request line", "\r\nGET / HTTP/1.0\r\n\r\n", 400},
        {"another version text", "GET / HTTP/x\r\n\r\n", 400},
        {"request line over the limit", "GET /" + std::string(16385, 'a') + " HTTP/1.0\r\n\r\n",
         414},
        {"header line over the limit",
         "GET / HTTP/1.0\r\nX: " + std::string(16385, 'a') + "\r\n\r\n", 431},
        {"header block over its bound", "GET / HTTP/1.0\r\n" + HeaderBlock(70) + "\r\n", 431},
        {"more header lines than a block holds",
         [] {
             std::string request = "GET / HTTP/1.0\r\n";
             for (int i = 0; i < 1001; ++i) request += "X: y\r\n";
             return request + "\r\n";
         }(),
         431},
        {"numeric expiry beyond one day", "GET / HTTP/1.0\r\nExpires: 86400\r\n\r\n", 400},
        {"length not a number", "POST / HTTP/1.0\r\nContent-Length: x\r\n\r\n", 400},
        {"two lengths", "POST / HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        {"length beside chunks",
         "POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"unknown transfer coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        {"POST without a length", "POST / HTTP/1.0\r\n\r\n", 411},
        {"unknown method", "BREW /pot HTTP/1.1\r\n\r\n", 501},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(Port());
        client.Send(c.request);
        const std::string answer = client.ReadAll();
        EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 " + std::to_string(c.status) + " ");
        EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos);
        EXPECT_EQ(Body(answer).rfind("<html><head><title>Error</title></head><body><h1>", 0), 0u);
    }
    EXPECT_EQ(Snapshot().Calls, 0);
    EXPECT_EQ(Exchange(Port(), "GET / HTTP/1.0\r\n\r\n").substr(0, 17), "HTTP/1.1 200 OK\r\n");
}

TEST_F(HttpServerTest, ClientStillSendingItsBodyReadsTheWholeEarlyAnswer) {
    RawClient client(Port());
    client.Send("POST /big HTTP/1.1\r\nContent-Length: 1, 2\r\n\r\n");
    // Half a mebibyte that nobody will use arrives while the answer goes out.
    std::thread sender([&] {
        const std::string piece(16384, 'b');
        for (int i = 0; i < 32; ++i) client.Send(piece);
    });
    const std::string answer = client.ReadAll();
    sender.join();
    EXPECT_EQ(answer.substr(0, 26), "HTTP/1.1 400 Bad Request\r\n");
    EXPECT_EQ(Body(answer),
              "<html><head><title>Error</title></head><body><h1>Bad Request</h1></body></html>");
}

TEST_F(HttpServerTest, RefusedRequestIsReportedAfterItsAnswer) {
    std::promise<std::string> rejected;
    Server.OnCommandRejected = [&](TIdPeerThread&, const std::string& line, int32_t status,
                                   const std::string& cause) {
        rejected.set_value(line + "|" + std::to_string(status) + "|" + cause);
    };
    Exchange(Port(), "POST /f HTTP/1.0\r\n\r\n");
    EXPECT_EQ(rejected.get_future().get(), "POST /f HTTP/1.0|411|POST without a length.");
}

TEST_F(HttpServerTest, PeerLeavingMidRequestGetsNoAnswer) {
    const char* const requests[] = {
        "GET / HTTP/1.0\r\nHost: x\r\n",
        "POST / HTTP/1.0\r\nContent-Length: 10\r\n\r\nabc",
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
    };
    for (const char* request : requests) {
        SCOPED_TRACE(request);
        RawClient client(Port());
        client.Send(request);
        client.ShutdownSend();
        EXPECT_EQ(client.ReadAll(), "");
    }
    EXPECT_EQ(Snapshot().Calls, 0);
}

TEST_F(HttpServerTest, HeadAnswersCarryTheGetHeaderAndNoBodyWhateverProducedIt) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("veskara-head-" + std::to_string(::getpid()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "five.txt").string();
    std::ofstream(file, std::ios::binary) << "12345";
    Handler = [&](TIdPeerThread& thread, TIdHTTPRequestInfo& request,
                  TIdHTTPResponseInfo& response) {
        if (request.RequestPath == "/text") {
            response.BodyText = "hello";
        } else if (request.RequestPath == "/stream") {
            response.ReplyStream = new TMemoryStream("stream");
        } else if (request.RequestPath == "/file") {
            Server.StreamFile(thread, response, file);
        } else if (request.RequestPath == "/child") {
            // As a CGI answer goes: the child's header lines, then its body.
            response.CustomHeaders.Add("X-Child: 1");
            response.BodyText = "child body";
        } else {
            response.SetStatus(404);
            response.BodyText = "<h1>gone</h1>";
        }
    };
    struct Case {
        const char* path;
        const char* length;
    };
    const Case cases[] = {
        {"/text", "5"}, {"/stream", "6"}, {"/file", "5"}, {"/child", "10"}, {"/gone", "13"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string get =
            Exchange(Port(), std::string("GET ") + c.path + " HTTP/1.0\r\n\r\n");
        const std::string head =
            Exchange(Port(), std::string("HEAD ") + c.path + " HTTP/1.0\r\n\r\n");
        EXPECT_FALSE(Body(get).empty());
        EXPECT_EQ(head, get.substr(0, get.find("\r\n\r\n") + 4));
        const std::string length = std::string("\r\nContent-Length: ") + c.length + "\r\n";
        EXPECT_EQ(head.find(length) != std::string::npos, *c.length != 0) << head;
    }
    Server.SetActive(false);
    std::filesystem::remove_all(folder);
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
        if (request.RequestPath == "/gone") response.SetStatus(404);
    };
    RawClient client(Port());
    // HTTP/1.1 is kept without a word; HTTP/1.0 is told so.
    client.Send("GET /one HTTP/1.1\r\n\r\n");
    std::string first = client.ReadResponse();
    EXPECT_EQ(first.find("\r\nConnection:"), std::string::npos) << first;
    EXPECT_EQ(Body(first), "/one");
    client.Send("GET /two HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    std::string second = client.ReadResponse();
    EXPECT_NE(second.find("\r\nConnection: keep-alive\r\n"), std::string::npos) << second;
    EXPECT_EQ(Body(second), "/two");
    // A 404 keeps the connection too.
    client.Send("GET /gone HTTP/1.1\r\n\r\n");
    std::string gone = client.ReadResponse();
    EXPECT_EQ(gone.substr(0, 24), "HTTP/1.1 404 Not Found\r\n");
    EXPECT_EQ(gone.find("\r\nConnection:"), std::string::npos) << gone;
    client.Send("GET /last HTTP/1.1\r\nConnection: close\r\n\r\n");
    std::string last = client.ReadAll();
    EXPECT_NE(last.find("\r\nConnection: close\r\n"), std::string::npos) << last;
    EXPECT_EQ(Body(last), "/last");
}

TEST(ClientKeepsConnection, FollowsTheVersionAndTheConnectionTokens) {
    struct Case {
        const char* version;
        const char* connection;
        bool keeps;
    };
    const Case kCases[] = {
        {"HTTP/1.1", "", true},
        {"HTTP/1.1", "close", false},
        {"HTTP/1.1", "Keep-Alive, CLOSE", false},
        {"HTTP/1.1", "upgrade", true},
        {"HTTP/1.0", "", false},
        {"HTTP/1.0", "keep-alive", true},
        {"HTTP/1.0", " TE, Keep-Alive ", true},
        {"HTTP/0.9", "keep-alive", false},
        {"/", "", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.connection);
        EXPECT_EQ(ClientKeepsConnection(c.version, c.connection), c.keeps);
    }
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
        client.Send(std::string("GET ") + path + " HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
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

TEST_F(HttpServerTest, AnswerArrivesWholeWhenMoreRequestsFollowItUnread) {
    // Larger than the socket buffers hold, so the close comes while it is on its way.
    const std::string big(4 << 20, 'x');
    Handler = [&](TIdPeerThread&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& response) {
        response.BodyText = big;
    };
    RawClient client(Port());
    // Far more pipelined requests than one read takes: they stay unread at the close.
    std::string next;
    while (next.size() < 256 * 1024) next += "GET /2 HTTP/1.1\r\nHost: x\r\n\r\n";
    std::thread sender([&] { client.Send("GET /1 HTTP/1.1\r\nHost: x\r\n\r\n" + next); });
    const std::string answer = client.ReadAll();
    sender.join();
    EXPECT_EQ(Snapshot().Calls, 1);
    EXPECT_EQ(Body(answer).size(), big.size());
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

TEST_F(HttpServerTest, StalledRequestsAre408AndTheLogIsToldWhy) {
    Server.HeaderTimeOut = 300;
    Server.BodyIdleTimeOut = 300;
    std::mutex lock;
    std::vector<std::string> causes;
    Server.OnCommandRejected = [&](TIdPeerThread&, const std::string&, int32_t status,
                                   const std::string& cause) {
        std::lock_guard<std::mutex> guard(lock);
        causes.push_back(std::to_string(status) + " " + cause);
    };
    struct Case {
        const char* name;
        const char* sent;
        const char* cause;
    };
    const Case cases[] = {
        {"nothing sent", "", "408 Request header not complete within 300 ms."},
        {"header never ended", "GET / HTTP/1.0\r\nHost: x\r\n",
         "408 Request header not complete within 300 ms."},
        {"body stalled", "POST / HTTP/1.0\r\nContent-Length: 10\r\n\r\nabc",
         "408 Request body idle for 300 ms."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(Port());
        client.Send(c.sent);
        // The client keeps its side open; the server ends the wait.
        const std::string answer = client.ReadAll();
        EXPECT_EQ(answer.substr(0, 30), "HTTP/1.1 408 Request Timeout\r\n");
        EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos);
    }
    Server.SetActive(false);
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(causes.size(), 3u);
    for (std::size_t i = 0; i < causes.size(); ++i) EXPECT_EQ(causes[i], cases[i].cause);
    EXPECT_EQ(Snapshot().Calls, 0);
}

TEST_F(HttpServerTest, ABodyBelowTheRateFloorIs408ButASteadyOneGoesThrough) {
    // 20 KB/s over 1 s after 500 ms: one byte every 50 ms is far below it,
    // and each pause is far below the idle time-out.
    Server.BodyMinimumRate = 20000;
    Server.MinimumRateWindowMs = 1000;
    Server.MinimumRateGraceMs = 500;
    Server.BodyIdleTimeOut = 60000;
    std::mutex lock;
    std::vector<std::string> causes;
    Server.OnCommandRejected = [&](TIdPeerThread&, const std::string&, int32_t status,
                                   const std::string& cause) {
        std::lock_guard<std::mutex> guard(lock);
        causes.push_back(std::to_string(status) + " " + cause);
    };
    {
        RawClient slow(Port());
        slow.Send("POST / HTTP/1.0\r\nContent-Length: 1000000\r\n\r\n");
        std::atomic<bool> stop{false};
        std::thread trickle([&] {
            for (int i = 0; i < 200 && !stop; ++i) {
                slow.Send("x");
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        const std::string answer = slow.ReadAll();
        stop = true;
        trickle.join();
        EXPECT_EQ(answer.substr(0, 30), "HTTP/1.1 408 Request Timeout\r\n");
    }
    {
        // 600 KB at about 400 KB/s, for longer than grace and window together:
        // only a pause of a whole window would fail it.
        RawClient steady(Port());
        steady.Send("POST / HTTP/1.0\r\nContent-Length: 600000\r\n\r\n");
        for (int i = 0; i < 30; ++i) {
            steady.Send(std::string(20000, 'y'));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(steady.ReadAll().substr(0, 15), "HTTP/1.1 200 OK");
    }
    Server.SetActive(false);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(causes, std::vector<std::string>{"408 Request body slower than 20000 bytes/s over "
                                               "1000 ms."});
}

// At its connection cap, with a new connection waiting, the server closes
// the connection that reads its request slowest below the floor; one that
// keeps up and one whose request is in its handler stay, and with only
// those left the new one waits as it would without.
TEST_F(HttpServerTest, AtTheConnectionCapTheSlowestReaderMakesRoomButNoneThatKeepsUp) {
    constexpr int kCap = 4;
    Server.MaxConnections = kCap;
    std::mutex lock;
    std::condition_variable changed;
    int connected = 0, holding = 0;
    bool release = false;
    std::vector<std::string> causes;
    std::vector<std::size_t> episodes;
    Server.OnConnect = [&](TIdPeerThread&) {
        std::lock_guard<std::mutex> guard(lock);
        ++connected;
        changed.notify_all();
    };
    Server.OnCommandRejected = [&](TIdPeerThread&, const std::string&, int32_t status,
                                   const std::string& cause) {
        std::lock_guard<std::mutex> guard(lock);
        causes.push_back(std::to_string(status) + " " + cause);
    };
    Server.OnRoomMade = [&](std::size_t closed, std::size_t cap) {
        std::lock_guard<std::mutex> guard(lock);
        episodes.push_back(closed * 100 + cap);
        changed.notify_all();
    };
    Handler = [&](TIdPeerThread&, TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
        if (request.RequestPath == "/hold") {
            std::unique_lock<std::mutex> guard(lock);
            ++holding;
            changed.notify_all();
            changed.wait_for(guard, std::chrono::seconds(20), [&] { return release; });
        }
        response.BodyText = "ok " + std::to_string(request.ContentLength());
    };
    const int port = Port();
    const auto waitFor = [&](const std::function<bool()>& done) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(20), done);
    };

    // A steady upload far above the floor, until told to finish.
    constexpr std::size_t kUpload = 32 << 20;
    RawClient steady(port);
    steady.Send("POST /up HTTP/1.0\r\nContent-Length: " + std::to_string(kUpload) + "\r\n\r\n");
    std::atomic<bool> finish{false};
    std::thread uploader([&] {
        std::size_t sent = 0;
        while (sent < kUpload) {
            const std::size_t piece =
                std::min<std::size_t>(finish ? 1 << 20 : 64 << 10, kUpload - sent);
            steady.Send(std::string(piece, 'u'));
            sent += piece;
            if (!finish) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    RawClient held(port);
    held.Send("GET /hold HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(waitFor([&] { return holding == 1; }));
    // Two slow posters: a few bytes of a megabyte, then nothing.
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 2; ++i) {
        slow.push_back(std::make_unique<RawClient>(port));
        slow.back()->Send("POST /slow HTTP/1.0\r\nContent-Length: 1000000\r\n\r\nabc");
    }
    ASSERT_TRUE(waitFor([&] { return connected == kCap; }));

    // A plain GET gets in because a slow poster is closed for it.
    EXPECT_EQ(Exchange(port, "GET /probe HTTP/1.0\r\n\r\n").substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(Server.ConnectionsClosedForRoom(), 1u);
    // Two more held in their handler: the first fills the place the probe
    // left, the second takes the other slow poster's.
    std::vector<std::unique_ptr<RawClient>> moreHeld;
    for (int i = 0; i < 2; ++i) {
        moreHeld.push_back(std::make_unique<RawClient>(port));
        moreHeld.back()->Send("GET /hold HTTP/1.0\r\n\r\n");
        ASSERT_TRUE(waitFor([&] { return holding == 2 + i; }));
    }
    for (auto& client : slow)
        EXPECT_EQ(client->ReadAll().substr(0, 30), "HTTP/1.1 408 Request Timeout\r\n");
    EXPECT_EQ(Server.ConnectionsClosedForRoom(), 2u);

    // Full with none to close: three held in their handler, and the steady
    // upload. A new one waits.
    RawClient waiting(port);
    waiting.Send("GET /probe HTTP/1.0\r\n\r\n");
    // Bounded look, well past the age a connection needs to be judged: not taken.
    {
        std::unique_lock<std::mutex> guard(lock);
        EXPECT_FALSE(changed.wait_for(guard, std::chrono::milliseconds(1500),
                                      [&] { return connected > kCap + 3; }));
    }
    EXPECT_EQ(Server.ConnectionsClosedForRoom(), 2u);
    // The upload finishes whole, and its place goes to the one that waited.
    finish = true;
    uploader.join();
    EXPECT_EQ(Body(steady.ReadAll()), "ok " + std::to_string(kUpload));
    EXPECT_EQ(waiting.ReadAll().substr(0, 15), "HTTP/1.1 200 OK");
    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
        changed.notify_all();
    }
    EXPECT_EQ(Body(held.ReadAll()), "ok -1");
    for (auto& client : moreHeld) EXPECT_EQ(Body(client->ReadAll()), "ok -1");
    // One line for the episode's first closing, one for the episode.
    EXPECT_TRUE(waitFor([&] { return !episodes.empty(); }));
    Server.SetActive(false);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(causes, std::vector<std::string>{"408 Request body slower than 32768 bytes/s, closed "
                                               "to make room: the server holds its most "
                                               "connections."});
    EXPECT_EQ(episodes, std::vector<std::size_t>{2 * 100 + kCap});
}

// A kept connection waiting for its next request loses nothing by closing,
// so at the cap it goes before a slow reader does, and quietly.
TEST_F(HttpServerTest, AtTheConnectionCapAKeptIdleConnectionGoesFirst) {
    Server.MaxConnections = 2;
    Server.KeepAlive = true;
    std::mutex lock;
    std::vector<int> statuses;
    Server.OnCommandRejected = [&](TIdPeerThread&, const std::string&, int32_t status,
                                   const std::string&) {
        std::lock_guard<std::mutex> guard(lock);
        statuses.push_back(status);
    };
    Handler = [](TIdPeerThread&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& response) {
        response.BodyText = "ok";
    };
    const int port = Port();
    // Kept while the server had room; then the slow poster fills it.
    RawClient kept(port);
    kept.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(kept.ReadResponse().substr(0, 15), "HTTP/1.1 200 OK");
    RawClient slow(port);
    slow.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000\r\n\r\nabc");
    // Older than the age a reader needs to be judged, so both qualify.
    std::this_thread::sleep_for(std::chrono::milliseconds(limits::RoomMinimumAgeMs + 200));

    const std::string close = "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(Exchange(port, close).substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_TRUE(kept.WaitClosed());
    EXPECT_EQ(Server.ConnectionsClosedForRoom(), 1u);
    // The slow poster was left alone: nothing (no 408, no end) came to it.
    pollfd readable{slow.Fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&readable, 1, 0), 0);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_TRUE(statuses.empty());
}

namespace {

// A client with a small receive buffer, so that what it leaves unread soon
// fills the way back and the server's sends have to wait.
std::unique_ptr<RawClient> SmallWindowClient(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int size = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
    return std::make_unique<RawClient>(RawClient::Adopt{fd});
}

// Reads at about bytesPerSecond (0: nothing), catching up after a late
// wake, until the server closes; once cutOff() holds, at full speed.
// Everything read.
std::string ReadAtRate(RawClient& client, int64_t bytesPerSecond,
                       const std::function<bool()>& cutOff, bool& reset) {
    reset = false;
    const auto start = std::chrono::steady_clock::now();
    std::string read;
    char piece[8192];
    while (true) {
        if (!cutOff()) {
            if (bytesPerSecond == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            std::this_thread::sleep_until(
                start + std::chrono::microseconds(static_cast<int64_t>(read.size()) * 1000000 /
                                                  bytesPerSecond));
        }
        pollfd wait = {client.Fd(), POLLIN, 0};
        if (::poll(&wait, 1, 20000) <= 0) break;
        const ssize_t n = ::recv(client.Fd(), piece, sizeof(piece), 0);
        if (n <= 0) {
            reset = n < 0 && errno == ECONNRESET;
            break;
        }
        read.append(piece, static_cast<std::size_t>(n));
    }
    return read;
}

}  // namespace

TEST_F(HttpServerTest, AnAnswerTakenBelowTheRateFloorIsCutWhileASteadyReaderGetsEveryByte) {
    // 1 MB/s over 500 ms after 250 ms, for a text body and for a file. The
    // body is larger than what the socket buffers take at once, so that a
    // steady reader reads well past grace and window at its own rate.
    Server.AnswerMinimumRate = 1000000;
    Server.MinimumRateWindowMs = 500;
    Server.MinimumRateGraceMs = 250;
    std::string body(std::max<std::size_t>(6 << 20, LargestSendBuffer() + (3 << 20)), '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("veskara-answer-floor-" + std::to_string(::getpid()));
    std::ofstream(file, std::ios::binary) << body;
    Handler = [&](TIdPeerThread&, TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
        if (request.RequestPath == "/file")
            response.SetFileBody(std::make_unique<TReadFile>(file.string()), 0,
                                 static_cast<int64_t>(body.size()));
        else
            response.BodyText = body;
    };
    std::mutex lock;
    std::vector<std::string> causes;
    Server.OnAnswerDropped = [&](TIdPeerThread&, const std::string& cause) {
        std::lock_guard<std::mutex> guard(lock);
        causes.push_back(cause);
    };
    struct Case {
        const char* name;
        const char* path;
        int64_t bytesPerSecond;
        bool whole;
    };
    const Case kCases[] = {
        {"text read not at all", "/text", 0, false},
        {"file read not at all", "/file", 0, false},
        {"file read far below the floor", "/file", 100000, false},
        {"text read far below the floor", "/text", 100000, false},
        {"text read steadily above the floor", "/text", 2000000, true},
        {"file read steadily above the floor", "/file", 2000000, true},
    };
    std::size_t cut = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto client = SmallWindowClient(Port());
        client->Send(std::string("GET ") + c.path + " HTTP/1.0\r\n\r\n");
        // A client cut off reads what is still on its way at once.
        bool reset = false;
        const std::string answer = ReadAtRate(
            *client, c.bytesPerSecond,
            [&, before = cut] {
                std::lock_guard<std::mutex> guard(lock);
                return causes.size() > before;
            },
            reset);
        const std::size_t head = answer.find("\r\n\r\n");
        ASSERT_NE(head, std::string::npos);
        EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
        const std::string got = answer.substr(head + 4);
        if (c.whole) {
            EXPECT_TRUE(got == body) << got.size() << " of " << body.size() << " bytes";
        } else {
            ++cut;
            // A reset: the system keeps nothing of the answer for a client that takes nothing.
            EXPECT_TRUE(reset);
            EXPECT_LT(got.size(), body.size());
            EXPECT_EQ(got, body.substr(0, got.size()));
        }
    }
    Server.SetActive(false);
    std::filesystem::remove(file);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(causes,
              std::vector<std::string>(cut, "read slower than 1000000 bytes/s over 500 ms"));
}

TEST_F(HttpServerTest, AStopWakesASendThatWaitsForAClientReadingNothing) {
    Server.AnswerMinimumRate = 0;
    Handler = [](TIdPeerThread&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& response) {
        response.BodyText = std::string(LargestSendBuffer() * 8, 'z');
    };
    std::promise<void> answering;
    bool told = false;
    Server.OnCommandGet = [&, inner = Server.OnCommandGet](TIdPeerThread& thread,
                                                           TIdHTTPRequestInfo& request,
                                                           TIdHTTPResponseInfo& response) {
        inner(thread, request, response);
        if (!told) {
            told = true;
            answering.set_value();
        }
    };
    auto client = SmallWindowClient(Port());
    client->Send("GET / HTTP/1.0\r\n\r\n");
    answering.get_future().wait();
    // Without a floor the send would wait for ever; the stop ends it in time.
    EXPECT_NO_THROW(Server.SetActive(false));
    EXPECT_FALSE(Server.Active());
}

TEST_F(HttpServerTest, ARefusedHeadCarriesNoBody) {
    for (const std::string& sent :
         {std::string("HEAD / HTTP/1.0\r\nContent-Length: 1e3\r\n\r\n"),
          std::string("HEAD / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n"),
          "HEAD / HTTP/1.1\r\nX: " + std::string(20000, 'x')}) {
        SCOPED_TRACE(sent);
        RawClient client(Port());
        client.Send(sent);
        const std::string answer = client.ReadAll();
        EXPECT_EQ(answer.substr(0, 9), "HTTP/1.1 ");
        EXPECT_NE(answer.substr(9, 3), "200");
        EXPECT_EQ(answer.find("\r\n\r\n") + 4, answer.size()) << answer;
    }
}

TEST_F(HttpServerTest, TheHeaderTimeOutDoesNotRunIntoTheBody) {
    Server.HeaderTimeOut = 300;
    Server.MinimumRateGraceMs = 60000;
    RawClient client(Port());
    client.Send("POST / HTTP/1.0\r\nContent-Length: 6\r\n\r\nabc");
    // The body goes on well after the header's time would have ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    client.Send("def");
    EXPECT_EQ(client.ReadAll().substr(0, 15), "HTTP/1.1 200 OK");
}

TEST(ConnectionCap, FollowsTheOpenFileLimitWithoutRunningBelowOne) {
    const std::pair<std::size_t, std::size_t> kCases[] = {
        {0, 1},   {64, 1},  {128, 1}, {129, 1}, {130, 1},          {131, 1},
        {132, 1}, {133, 1}, {136, 2}, {137, 2}, {1024 + 128, 256}, {1048576, 262112},
    };
    for (const auto& [openFiles, cap] : kCases) {
        SCOPED_TRACE(openFiles);
        EXPECT_EQ(limits::ConnectionCapFor(openFiles), cap);
    }
}

TEST_F(HttpServerTest, KeptAliveConnectionSilentAfterItsAnswerJustCloses) {
    Server.KeepAlive = true;
    Server.KeepAliveIdleTimeOut = 300;
    Handler = [](TIdPeerThread&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& response) {
        response.BodyText = "one";
    };
    RawClient client(Port());
    client.Send("GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(Body(client.ReadResponse()), "one");
    EXPECT_EQ(client.ReadAll(), "");
}

TEST_F(HttpServerTest, BodyOverTheFarBoundIs413UnreadWhileTheClientSends) {
    Server.MaxBodySize = 1000;
    RawClient client(Port());
    client.Send("POST /p HTTP/1.1\r\nContent-Length: 300000\r\n\r\n");
    std::thread sender([&] { client.Send(std::string(300000, 'b')); });
    const std::string answer = client.ReadAll();
    sender.join();
    EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 413 ");
    EXPECT_EQ(Snapshot().Calls, 0);
}

// Refused without credentials, a body far larger than the socket buffers
// (and within the drain's bound): the client sends it all and reads the whole
// 401 and then the server's orderly end. Closed unread, the socket would send
// a reset, and the client's system would drop the answer it had not yet read.
TEST_F(HttpServerTest, A401ToALargePostIsDrainedNotReset) {
    constexpr std::size_t kBody = std::size_t(4) << 20;
    Server.DrainBytes = 4 * kBody;
    Server.DrainTimeMs = 60000;
    Server.OnBodyWanted = [](TIdPeerThread&, const TIdHTTPRequestInfo& request) {
        return request.HasCredentials;
    };
    Handler = [](TIdPeerThread&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& response) {
        response.SetStatus(401);
        response.BodyText = std::string(20000, 'w');
    };
    RawClient client(Port());
    const int small = 32768;
    ::setsockopt(client.Fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    client.Send("POST /p HTTP/1.1\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n");
    std::size_t sent = 0;
    int sendError = 0;
    std::thread sender([&] {
        const std::string piece(65536, 'b');
        while (sent < kBody) {
            const ssize_t n = ::send(client.Fd(), piece.data(),
                                     std::min(piece.size(), kBody - sent), MSG_NOSIGNAL);
            if (n <= 0) {
                sendError = errno;
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    });
    int end = -1;
    const std::string answer = client.ReadAll(end);
    sender.join();
    EXPECT_EQ(answer.substr(0, 25), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(Body(answer), std::string(20000, 'w'));
    EXPECT_EQ(end, 0) << std::strerror(end);
    EXPECT_EQ(sent, kBody) << std::strerror(sendError);
}

// The answer's end reaches the client at once, while it still holds its side
// open with most of its body unsent: the drain after a refusal comes after
// the server has shut its sending side, however long the drain may take.
TEST_F(HttpServerTest, TheRefusedClientReadsTheEndOfTheAnswerBeforeTheDrainIsOver) {
    Server.DrainTimeMs = 600000;
    Server.OnBodyWanted = [](TIdPeerThread&, const TIdHTTPRequestInfo&) { return false; };
    Handler = [](TIdPeerThread&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& response) {
        response.SetStatus(401);
        response.BodyText = "who are you";
    };
    RawClient client(Port());
    client.Send("POST /p HTTP/1.1\r\nContent-Length: 1000000\r\n\r\nfirst bytes");
    int end = -1;
    const std::string answer = client.ReadAll(end);
    EXPECT_EQ(end, 0) << std::strerror(end);
    EXPECT_EQ(answer.substr(0, 25), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(Body(answer), "who are you");
    // The server still takes what the client sends on.
    const std::string more(200000, 'b');
    EXPECT_EQ(::send(client.Fd(), more.data(), more.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(more.size()));
}

TEST_F(HttpServerTest, UnwantedBodyIsNotKeptAndItsAnswerArrivesWhileTheClientSends) {
    Server.OnBodyWanted = [](TIdPeerThread&, const TIdHTTPRequestInfo& request) {
        return request.HasCredentials;
    };
    std::promise<std::string> seen;
    Handler = [&](TIdPeerThread&, TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
        response.SetStatus(401);
        response.BodyText = "who are you";
        seen.set_value(std::to_string(request.BodyRefused) + "|" + request.FormText + "|" +
                       std::to_string(request.BodyFile != nullptr));
    };
    RawClient client(Port());
    client.Send("POST /p HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 300000\r\n\r\n");
    std::thread sender([&] { client.Send(std::string(300000, 'b')); });
    const std::string answer = client.ReadAll();
    sender.join();
    // The final answer comes in place of the interim one.
    EXPECT_EQ(answer.substr(0, 25), "HTTP/1.1 401 Unauthorized");
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_EQ(Body(answer), "who are you");
    EXPECT_EQ(seen.get_future().get(), "1||0");
}

// At the cap an answer that is hardly taken is cut for a waiting connection,
// told once, while one taken steadily above the floor goes on to its end.
TEST_F(HttpServerTest, AtTheConnectionCapAnAnswerHardlyTakenIsCutForANewConnection) {
    Server.MaxConnections = 2;
    std::string body(std::max<std::size_t>(6 << 20, LargestSendBuffer() + (3 << 20)), '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
    Handler = [&](TIdPeerThread&, TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
        response.BodyText = request.RequestPath == "/big" ? body : "small";
    };
    std::mutex lock;
    std::vector<std::string> causes;
    Server.OnAnswerDropped = [&](TIdPeerThread&, const std::string& cause) {
        std::lock_guard<std::mutex> guard(lock);
        causes.push_back(cause);
    };
    const int port = Port();
    // The steady one is the older, so only its rate can keep it.
    auto steady = SmallWindowClient(port);
    steady->Send("GET /big HTTP/1.0\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto stalled = SmallWindowClient(port);
    stalled->Send("GET /big HTTP/1.0\r\n\r\n");
    std::string steadyRead;
    std::thread reader([&] {
        bool reset = false;
        steadyRead = ReadAtRate(
            *steady, 2000000, [] { return false; }, reset);
    });
    // Older than the age an answer needs to be judged by its rate so far.
    std::this_thread::sleep_for(std::chrono::milliseconds(limits::RoomMinimumAgeMs + 300));
    EXPECT_EQ(Body(Exchange(port, "GET /small HTTP/1.0\r\n\r\n")), "small");
    bool reset = false;
    const std::string cut = ReadAtRate(
        *stalled, 0, [] { return true; }, reset);
    EXPECT_LT(cut.size(), body.size());
    reader.join();
    EXPECT_TRUE(Body(steadyRead) == body) << steadyRead.size() << " of " << body.size();
    EXPECT_EQ(Server.ConnectionsClosedForRoom(), 1u);
    Server.SetActive(false);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(causes, std::vector<std::string>{"read slower than 32768 bytes/s, closed to make "
                                               "room: the server holds its most connections"});
}
