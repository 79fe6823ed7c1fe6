#include "engine/answer_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "engine/base/exceptions.h"
#include "engine/http_response_info.h"
#include "engine/http_server.h"
#include "engine/platform/file_system.h"
#include "engine/platform/socket_transport.h"
#include "engine/streams.h"
#include "support/memory_transport.h"
#include "support/raw_client.h"

namespace {

// A file of the given bytes that goes with the test.
class TempFile {
  public:
    explicit TempFile(const std::string& bytes) {
        char name[] = "/tmp/veskara-writer-XXXXXX";
        const int fd = ::mkstemp(name);
        FPath = name;
        const ssize_t written = bytes.empty() ? 0 : ::write(fd, bytes.data(), bytes.size());
        EXPECT_EQ(written, static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    ~TempFile() { ::unlink(FPath.c_str()); }
    const std::string& Path() const { return FPath; }

  private:
    std::string FPath;
};

const char* const kHeaderOf10 =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n"
    "Server: HTTPEngine/9.0.14\r\n\r\n";

}  // namespace

TEST(AnswerWriter, WritesEachKindOfAnswerByteForByte) {
    const TempFile ten("0123456789");
    const auto fileOf = [&](TIdHTTPResponseInfo& r, int64_t offset, int64_t count) {
        r.ContentType = "text/plain";
        r.SetFileBody(std::make_unique<TReadFile>(ten.Path()), offset, count);
    };
    struct Case {
        const char* name;
        std::function<void(TIdHTTPResponseInfo&)> fill;
        std::string bytes;
        bool closes;
    };
    const Case cases[] = {
        {"text body of a closing answer",
         [](TIdHTTPResponseInfo& r) {
             r.BodyText = "hello";
             r.SetCloseAfterReply(true);
             r.Server = "Zelmar 1.03 beta";
         },
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\nContent-Length: 5\r\n"
         "Server: Zelmar 1.03 beta\r\n\r\nhello",
         true},
        {"HEAD keeps the length and drops the body",
         [](TIdHTTPResponseInfo& r) {
             r.HeaderOnly = true;
             r.BodyText = "hello";
         },
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n"
         "Server: HTTPEngine/9.0.14\r\n\r\n",
         false},
        {"kept connection says so",
         [](TIdHTTPResponseInfo& r) {
             r.SetCloseAfterReply(false);
             r.BodyText = "k";
         },
         "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: text/html\r\n"
         "Content-Length: 1\r\nServer: HTTPEngine/9.0.14\r\n\r\nk",
         false},
        {"404 closes even a kept connection",
         [](TIdHTTPResponseInfo& r) {
             r.SetCloseAfterReply(false);
             r.SetStatus(404);
             r.BodyText = "<h1>gone</h1>";
         },
         "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Type: text/html\r\n"
         "Content-Length: 13\r\nServer: HTTPEngine/9.0.14\r\n\r\n<h1>gone</h1>",
         true},
        {"no body and no length", [](TIdHTTPResponseInfo&) {},
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nServer: HTTPEngine/9.0.14\r\n\r\n", false},
        {"length set without a body", [](TIdHTTPResponseInfo& r) { r.SetContentLength(1000); },
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1000\r\n"
         "Server: HTTPEngine/9.0.14\r\n\r\n",
         false},
        {"challenge with a body",
         [](TIdHTTPResponseInfo& r) {
             r.ChallengeRealm = "R";
             r.BodyText = "T";
         },
         "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/html\r\nContent-Length: 1\r\n"
         "Server: HTTPEngine/9.0.14\r\nWWW-Authenticate: Basic realm=\"R\"\r\n\r\nT",
         false},
        {"challenge without a body gets the default page, its length last",
         [](TIdHTTPResponseInfo& r) { r.ChallengeRealm = "R"; },
         "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/html\r\n"
         "Server: HTTPEngine/9.0.14\r\nWWW-Authenticate: Basic realm=\"R\"\r\n"
         "Content-Length: 49\r\n\r\n"
         "<HTML><BODY><B>401 Unauthorized</B></BODY></HTML>",
         false},
        {"custom lines follow the built ones and take over their names",
         [](TIdHTTPResponseInfo& r) {
             r.CustomHeaders.Add("Content-type: text/plain");
             r.CustomHeaders.Add("server: custom");
             r.Location = "/there";
         },
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-type: text/plain\r\n"
         "Server: HTTPEngine/9.0.14\r\nLocation: /there\r\n\r\n",
         false},
        {"whole file", [&](TIdHTTPResponseInfo& r) { fileOf(r, 0, 10); },
         std::string(kHeaderOf10) + "0123456789", false},
        {"part of a file from an offset", [&](TIdHTTPResponseInfo& r) { fileOf(r, 3, 4); },
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n"
         "Server: HTTPEngine/9.0.14\r\n\r\n3456",
         false},
        {"HEAD of a file",
         [&](TIdHTTPResponseInfo& r) {
             fileOf(r, 0, 10);
             r.HeaderOnly = true;
         },
         kHeaderOf10, false},
        {"spool file, sent from its start",
         [&](TIdHTTPResponseInfo& r) {
             r.ContentType = "text/plain";
             const int fd = ::open(ten.Path().c_str(), O_RDONLY | O_CLOEXEC);
             r.ReplyStream = new TFileStream(fd, 10);
             r.ReplyStream->SetPosition(6);
         },
         std::string(kHeaderOf10) + "0123456789", false},
        {"memory stream in place of the text",
         [](TIdHTTPResponseInfo& r) {
             r.ContentType = "text/plain";
             r.ReplyStream = new TStringStream("stream bod");
             r.ReplyStream->SetPosition(4);
             r.BodyText = "ignored";
         },
         std::string(kHeaderOf10) + "stream bod", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryTransport transport;
        TIdAnswerWriter writer(transport);
        TIdHTTPResponseInfo response;
        c.fill(response);
        EXPECT_EQ(writer.Write(response), c.closes);
        EXPECT_EQ(transport.Output(), c.bytes);
        EXPECT_EQ(writer.BytesSent(), static_cast<int64_t>(c.bytes.size()));
        EXPECT_TRUE(response.HeaderSent);
        // Nothing is left waiting for more, and the body is released.
        EXPECT_FALSE(transport.HeldBack());
        EXPECT_FALSE(response.HasBody());
    }
}

TEST(AnswerWriter, AnswerGoesOutOnceAndReportsWhatItsBodySent) {
    TMemoryTransport transport;
    TIdAnswerWriter writer(transport);
    TIdHTTPResponseInfo response;
    response.BodyText = "hello";
    int64_t reported = -1;
    response.AfterWrite = [&](int64_t sent) { reported = sent; };
    writer.Write(response);
    EXPECT_EQ(reported, 5);
    const std::string once = transport.Output();
    EXPECT_THROW(writer.Write(response), EIdHTTPHeaderAlreadyWritten);
    EXPECT_EQ(transport.Output(), once);

    TIdHTTPResponseInfo head;
    head.HeaderOnly = true;
    head.BodyText = "hello";
    head.AfterWrite = [&](int64_t sent) { reported = sent; };
    writer.Write(head);
    EXPECT_EQ(reported, 0);
}

TEST(AnswerWriter, FailedSendRaisesReleasesTheBodyAndReportsNothing) {
    const TempFile ten("0123456789");
    TMemoryTransport transport;
    transport.FailAfter = 70;  // inside the file's bytes
    TIdAnswerWriter writer(transport);
    TIdHTTPResponseInfo response;
    response.SetFileBody(std::make_unique<TReadFile>(ten.Path()), 0, 10);
    bool reported = false;
    response.AfterWrite = [&](int64_t) { reported = true; };
    EXPECT_THROW(writer.Write(response), EIdSocketError);
    EXPECT_FALSE(reported);
    EXPECT_FALSE(response.HasBody());
    EXPECT_FALSE(transport.HeldBack());
}

TEST(AnswerWriter, SocketSendsAFileFromAnOffsetPastFourGibibytes) {
    // A sparse file: the bytes at the far end are the only ones written.
    const TempFile sparse("");
    const int64_t far = (int64_t{5} << 30) + 7;
    {
        const int fd = ::open(sparse.Path().c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_EQ(::pwrite(fd, "tail", 4, static_cast<off_t>(far)), 4);
        ::close(fd);
    }
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    RawClient peer(RawClient::Adopt{fds[1]});
    {
        TIdSocketTransport transport(fds[0], TIdEndPoint{"127.0.0.1", 40000});
        TIdAnswerWriter writer(transport);
        TIdHTTPResponseInfo response;
        response.ContentType = "text/plain";
        response.SetFileBody(std::make_unique<TReadFile>(sparse.Path()), far, 4);
        writer.Write(response);
    }
    EXPECT_EQ(peer.ReadAll(),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n"
              "Server: HTTPEngine/9.0.14\r\n\r\ntail");
}

namespace {

// Runs the command loop of a server over one memory transport.
class TMemoryServer : public TIdHTTPServer {
  public:
    std::string Serve(std::vector<std::string> input) {
        auto owned = std::make_unique<TMemoryTransport>(std::move(input));
        TMemoryTransport& transport = *owned;
        TIdPeerThread thread(*this, std::make_unique<TIdTCPServerConnection>(std::move(owned)));
        RunConnection(thread);
        return transport.Output();
    }
};

}  // namespace

TEST(AnswerWriter, CommandLoopAnswersEveryVersionInHttp11AndHeadWithoutItsBody) {
    TMemoryServer server;
    server.ServerSoftware = "Zelmar 1.03 beta";
    server.OnCommandGet = [](TIdPeerThread&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& response) {
        response.BodyText = "hi";
    };
    const std::string answer =
        "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\nContent-Length: 2\r\n"
        "Server: Zelmar 1.03 beta\r\n\r\n";
    struct Case {
        const char* request;
        std::string bytes;
    };
    const Case cases[] = {
        {"GET / HTTP/1.0\r\n\r\n", answer + "hi"},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", answer + "hi"},
        {"HEAD / HTTP/1.1\r\nHost: a\r\n\r\n", answer},
        {"HEAD / HTTP/1.0\r\n\r\n", answer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(server.Serve({c.request}), c.bytes);
    }
}
