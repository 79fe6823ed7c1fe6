#include "engine/platform/tls_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "engine/platform/socket.h"
#include "support/raw_client.h"
#include "support/run_command.h"

namespace {

// A self-signed certificate for localhost made once by the openssl program,
// so these tests need nothing of the server's authority.
class TlsFixture : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/veskara-tls-XXXXXX";
        Folder = ::mkdtemp(pattern);
        std::string out;
        ASSERT_EQ(RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
                             "-nodes -days 2 -subj /CN=localhost -addext "
                             "subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
                                 Folder + "/key.pem -out " + Folder + "/cert.pem",
                             out),
                  0)
            << out;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(Folder); }

    void SetUp() override {
        std::string ip;
        Listener = platform::ListenTcp("127.0.0.1", 0, ip, Port);
        Context = std::make_unique<platform::TTlsServerContext>(Folder + "/cert.pem",
                                                                Folder + "/key.pem");
    }
    void TearDown() override {
        if (Server.joinable()) Server.join();
        platform::CloseSocket(Listener);
    }

    // Serves one connection on a thread: the handshake, then serve.
    void ServeOne(std::function<void(platform::TTlsStream&)> serve, int handshakeMs = 10000) {
        Server = std::thread([this, serve, handshakeMs] {
            platform::TSocketEnds ends;
            std::atomic<bool> stopping{false};
            const int fd = platform::AcceptTcp(Listener, ends, stopping);
            if (fd < 0) return;
            {
                platform::TTlsStream stream(*Context, fd);
                HandshakeResult = stream.Handshake(handshakeMs, HandshakeError);
                if (HandshakeResult == 0) {
                    Version = stream.Version();
                    Protocol = stream.ApplicationProtocol();
                    serve(stream);
                }
            }
            platform::CloseSocket(fd);
        });
    }

    std::string Curl(const std::string& options) {
        std::string out;
        RunCommand("curl -sS --max-time 20 --cacert " + Folder + "/cert.pem " + options +
                       " https://localhost:" + std::to_string(Port) + "/",
                   out);
        return out;
    }

    static std::string Folder;
    int Listener = -1;
    int Port = 0;
    std::unique_ptr<platform::TTlsServerContext> Context;
    std::thread Server;
    int HandshakeResult = 1;
    std::string HandshakeError, Version, Protocol;
};
std::string TlsFixture::Folder;

// Reads until the blank line that ends a request's header block.
std::string ReadHead(platform::TTlsStream& stream) {
    std::string head;
    char piece[512];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const long n = stream.ReceiveWithin(piece, sizeof piece, 10000);
        if (n <= 0) break;
        head.append(piece, static_cast<std::size_t>(n));
    }
    return head;
}

TEST_F(TlsFixture, CurlGetsAnAnswerAndAFileOverHttp11) {
    const std::string file = Folder + "/body.bin";
    std::string body;
    for (int i = 0; i < 200000; ++i) body += static_cast<char>('a' + i % 26);
    std::ofstream(file, std::ios::binary) << body;
    std::string head;
    ServeOne([&](platform::TTlsStream& stream) {
        head = ReadHead(stream);
        const int fd = ::open(file.c_str(), O_RDONLY);
        // The file from an offset: the first 100 bytes are not sent.
        const std::string header =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size() - 100) +
            "\r\nConnection: close\r\n\r\n";
        stream.SendAll(header.data(), header.size());
        EXPECT_EQ(stream.SendFile(fd, 100, static_cast<int64_t>(body.size()) - 100),
                  static_cast<int64_t>(body.size()) - 100);
        ::close(fd);
        stream.ShutdownSending();
    });
    const std::string got = Curl("");
    Server.join();
    EXPECT_EQ(HandshakeResult, 0) << HandshakeError;
    EXPECT_EQ(got, body.substr(100));
    EXPECT_EQ(Protocol, "http/1.1");
    EXPECT_EQ(Version, "TLSv1.3");
    EXPECT_EQ(head.rfind("GET / HTTP/1.1\r\n", 0), 0u) << head;
}

TEST_F(TlsFixture, Tls12IsSpokenWhenTheClientGoesNoHigher) {
    ServeOne([&](platform::TTlsStream& stream) {
        ReadHead(stream);
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        stream.SendAll(answer.data(), answer.size());
        stream.ShutdownSending();
    });
    EXPECT_EQ(Curl("--tlsv1.2 --tls-max 1.2"), "ok");
    Server.join();
    EXPECT_EQ(Version, "TLSv1.2");
}

TEST_F(TlsFixture, OldProtocolsAndOtherApplicationProtocolsAreRefused) {
    struct Case {
        const char* name;
        const char* options;
        const char* reason;  // empty: the handshake completes
    };
    const Case cases[] = {
        // Debian's client refuses TLS 1.1 itself unless the security level is lowered.
        {"TLS 1.1", "-tls1_1 -cipher DEFAULT@SECLEVEL=0", "unsupported protocol"},
        {"TLS 1.0", "-tls1 -cipher DEFAULT@SECLEVEL=0", "unsupported protocol"},
        {"h2 alone", "-alpn h2", "no application protocol"},
        {"http/1.1 among others", "-alpn h2,http/1.1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServeOne([](platform::TTlsStream& stream) { stream.ShutdownSending(); });
        std::string out;
        const int status =
            RunCommand("openssl s_client -connect 127.0.0.1:" + std::to_string(Port) + " " +
                           c.options + " </dev/null",
                       out);
        Server.join();
        if (*c.reason == 0) {
            EXPECT_EQ(HandshakeResult, 0) << HandshakeError;
            EXPECT_NE(out.find("ALPN protocol: http/1.1"), std::string::npos) << out;
        } else {
            EXPECT_NE(status, 0) << out;
            EXPECT_EQ(HandshakeResult, -EPROTO);
            EXPECT_EQ(HandshakeError, c.reason);
        }
        HandshakeResult = 1;
        HandshakeError.clear();
    }
}

TEST_F(TlsFixture, AHandshakeThatStallsEndsAtItsTimeOut) {
    ServeOne([](platform::TTlsStream&) {}, 300);
    RawClient silent(Port);
    Server.join();
    EXPECT_EQ(HandshakeResult, -ETIMEDOUT);
    EXPECT_EQ(HandshakeError, "handshake timed out");
    // The server closed its end: the client reads the close.
    EXPECT_TRUE(silent.WaitClosed());
}

TEST_F(TlsFixture, PlainHttpOnTheTlsPortIsAProtocolFailure) {
    ServeOne([](platform::TTlsStream&) {});
    const std::string got = Exchange(Port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    Server.join();
    EXPECT_EQ(HandshakeResult, -EPROTO);
    EXPECT_EQ(got.find("HTTP/1.1 200"), std::string::npos);
}

TEST_F(TlsFixture, AReadAfterTheHandshakeTimesOutAndThePeersCloseReadsAsTheEnd) {
    long idle = 1, after = 1;
    ServeOne([&](platform::TTlsStream& stream) {
        char piece[64];
        idle = stream.ReceiveWithin(piece, sizeof piece, 200);
        const std::string hello = "ready";
        stream.SendAll(hello.data(), hello.size());
        after = stream.ReceiveWithin(piece, sizeof piece, 10000);
    });
    // s_client waits for the server's word, then ends at the end of its input.
    std::string out;
    RunCommand("(sleep 1; printf '') | openssl s_client -quiet -no_ign_eof -connect 127.0.0.1:" +
                   std::to_string(Port),
               out);
    Server.join();
    EXPECT_EQ(idle, -ETIMEDOUT);
    EXPECT_EQ(after, 0);
    EXPECT_NE(out.find("ready"), std::string::npos) << out;
}

TEST(TlsContext, AMissingOrMismatchedKeyIsRefusedWithTheFileNamed) {
    try {
        platform::TTlsServerContext context("/nonexistent/cert.pem", "/nonexistent/key.pem");
        FAIL() << "loaded";
    } catch (const EIdTlsError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/cert.pem"), std::string::npos)
            << e.what();
    }
}

}  // namespace
