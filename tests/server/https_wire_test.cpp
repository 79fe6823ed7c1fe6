// HTTPS beside HTTP over the wire: the same dispatcher behind a TLS binding
// with the local authority's certificate, checked with curl and openssl as a
// user would; CGI children told HTTPS=on there and nothing on plain
// connections; old protocols refused; a handshake that never comes closed at
// the header's time-out.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/tls_binding.h"
#include "live_server.h"
#include "raw_client.h"
#include "run_command.h"
#include "server/local_authority.h"

namespace {

std::string EnvValue(const std::string& probeOutput, const std::string& name) {
    std::istringstream lines(probeOutput);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("ENV " + name + "=", 0) == 0) return line.substr(5 + name.size());
    return "(none)";
}

class HttpsWire : public testing::Test {
  protected:
    void SetUp() override {
        Temp.Write("logs/.keep", "");
        Temp.Write("www/index.html", "root page");
        std::filesystem::copy_file(ProbePath(), Temp.Path() + "/www/probe.exe");
        Authority = std::make_unique<TLocalAuthority>(Temp.Path() + "/tls", "devbox");
        Authority->Prepare({"blog"});
        Server = std::make_unique<LiveServer>(Temp.Path() + "/www", Temp.Path() + "/logs");
        UseTls(Server->Server->Bindings.Add("127.0.0.1", 0), Authority->ServerCertificatePath(),
               Authority->ServerKeyPath());
    }
    int HttpsPort() const { return Server->Server->Bindings[1].Port; }
    std::string Curl(const std::string& url, const std::string& options = "") {
        std::string out;
        RunCommand("curl -sS --max-time 20 --cacert " + Authority->AuthorityCertificatePath() +
                       " " + options + " '" + url + "'",
                   out);
        return out;
    }

    TempFolder Temp;
    std::unique_ptr<TLocalAuthority> Authority;
    std::unique_ptr<LiveServer> Server;
};

TEST_F(HttpsWire, CurlTrustingTheAuthorityGetsTheSamePagesAsOverHttp) {
    Server->Start();
    const std::string https = "https://localhost:" + std::to_string(HttpsPort());
    EXPECT_EQ(Curl(https + "/"), "root page");
    EXPECT_EQ(Curl("https://blog.localhost:" + std::to_string(HttpsPort()) + "/"), "root page");
    EXPECT_EQ(Curl("https://127.0.0.1:" + std::to_string(HttpsPort()) + "/"), "root page");
    EXPECT_EQ(Curl(https + "/", "-o /dev/null -w '%{http_version}'"), "1.1");
    // Without the authority curl trusts nothing here.
    std::string out;
    EXPECT_NE(RunCommand("curl -sS --max-time 20 " + https + "/", out), 0) << out;
    EXPECT_NE(out.find("certificate"), std::string::npos) << out;
}

TEST_F(HttpsWire, CgiChildrenAreToldTheSchemeOnlyOverHttps) {
    Server->Start();
    const std::string secure =
        Curl("https://localhost:" + std::to_string(HttpsPort()) + "/probe.exe");
    EXPECT_EQ(EnvValue(secure, "HTTPS"), "on");
    EXPECT_EQ(EnvValue(secure, "REQUEST_SCHEME"), "https");
    EXPECT_EQ(EnvValue(secure, "SERVER_PORT"), std::to_string(HttpsPort()));
    const std::string plain = Exchange(Server->Port(), "GET /probe.exe HTTP/1.0\r\n\r\n");
    EXPECT_EQ(EnvValue(plain, "HTTPS"), "(none)");
    EXPECT_EQ(EnvValue(plain, "REQUEST_SCHEME"), "(none)");
    EXPECT_EQ(EnvValue(plain, "SERVER_PORT"), std::to_string(Server->Port()));
}

TEST_F(HttpsWire, Tls11IsRefusedEvenWhenTheClientAllowsIt) {
    Server->Start();
    std::string out;
    EXPECT_NE(RunCommand("openssl s_client -connect 127.0.0.1:" + std::to_string(HttpsPort()) +
                             " -tls1_1 -cipher 'DEFAULT@SECLEVEL=0' </dev/null",
                         out),
              0);
    EXPECT_NE(out.find("alert protocol version"), std::string::npos) << out;
    // The same client with TLS 1.2 gets in.
    EXPECT_EQ(RunCommand("openssl s_client -connect 127.0.0.1:" + std::to_string(HttpsPort()) +
                             " -tls1_2 -CAfile " + Authority->AuthorityCertificatePath() +
                             " -verify_return_error </dev/null",
                         out),
              0)
        << out;
}

TEST_F(HttpsWire, AHandshakeThatNeverComesClosesAtTheHeaderTimeOut) {
    Server->Server->HeaderTimeOut = 500;
    Server->Start();
    const auto start = std::chrono::steady_clock::now();
    RawClient silent(HttpsPort());
    EXPECT_TRUE(silent.WaitClosed());
    // Closed by the server's time-out, well before the client's own read limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The plain port is not affected, and the TLS port serves the next one.
    EXPECT_EQ(ParseAnswer(Exchange(Server->Port(), "GET / HTTP/1.0\r\n\r\n")).Body, "root page");
    EXPECT_EQ(Curl("https://localhost:" + std::to_string(HttpsPort()) + "/"), "root page");
}

// What openssl s_client writes into a pipe read at about bytesPerSecond (0:
// not at all) until cutOff() holds, then at full speed: the client reads no
// faster from the connection than the pipe is read.
std::string ReadThroughOpenSsl(int port, const std::string& requestFile, int64_t bytesPerSecond,
                               const std::function<bool()>& cutOff) {
    FILE* pipe =
        ::popen(("openssl s_client -quiet -ign_eof -connect 127.0.0.1:" + std::to_string(port) +
                 " -servername localhost <" + requestFile + " 2>/dev/null")
                    .c_str(),
                "r");
    if (pipe == nullptr) return "<no openssl>";
    const auto start = std::chrono::steady_clock::now();
    std::string read;
    std::array<char, 8192> piece{};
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
        const ssize_t n = ::read(::fileno(pipe), piece.data(), piece.size());
        if (n <= 0) break;
        read.append(piece.data(), static_cast<std::size_t>(n));
    }
    ::pclose(pipe);
    return read;
}

TEST_F(HttpsWire, AnAnswerReadBelowTheRateFloorIsCutWhileASteadyReaderGetsItAll) {
    // 1 MB/s over 500 ms after 250 ms; the file is larger than what the
    // socket buffers take at once, so the steady reader reads at its own rate
    // well past grace and window.
    std::string body(std::max<std::size_t>(8 << 20, LargestSendBuffer() + (4 << 20)), '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
    Temp.Write("www/big.bin", body);
    const std::string request = Temp.Write("request.txt", "GET /big.bin HTTP/1.0\r\n\r\n");
    Server->Server->AnswerMinimumRate = 1000000;
    Server->Server->MinimumRateWindowMs = 500;
    Server->Server->MinimumRateGraceMs = 250;
    std::mutex lock;
    std::size_t dropped = 0;
    std::string cause;
    Server->Server->OnAnswerDropped = [&](TIdPeerThread&, const std::string& why) {
        std::lock_guard<std::mutex> guard(lock);
        ++dropped;
        cause = why;
    };
    Server->Start();
    struct Case {
        const char* name;
        int64_t bytesPerSecond;
        bool whole;
    };
    const Case kCases[] = {
        {"read not at all", 0, false},
        {"read far below the floor", 100000, false},
        {"read steadily above the floor", 2000000, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::size_t before = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            before = dropped;
        }
        const std::string answer = ReadThroughOpenSsl(HttpsPort(), request, c.bytesPerSecond, [&] {
            std::lock_guard<std::mutex> guard(lock);
            return dropped > before;
        });
        const std::size_t head = answer.find("\r\n\r\n");
        ASSERT_NE(head, std::string::npos) << answer;
        const std::string got = answer.substr(head + 4);
        if (c.whole) {
            EXPECT_TRUE(got == body) << got.size() << " of " << body.size() << " bytes";
        } else {
            EXPECT_LT(got.size(), body.size());
            EXPECT_EQ(got, body.substr(0, got.size()));
        }
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(dropped, before + (c.whole ? 0 : 1));
    }
    EXPECT_EQ(cause, "read slower than 1000000 bytes/s over 500 ms");
}

TEST_F(HttpsWire, PlainHttpOnTheHttpsPortGetsNoAnswer) {
    Server->Start();
    const std::string got = Exchange(HttpsPort(), "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(got.find("root page"), std::string::npos) << got;
}

}  // namespace
