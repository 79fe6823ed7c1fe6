// HTTPS beside HTTP over the wire: the same dispatcher behind a TLS binding
// with the local authority's certificate, checked with curl and openssl as a
// user would; CGI children told HTTPS=on there and nothing on plain
// connections; old protocols refused; a handshake that never comes closed at
// the header's time-out.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "engine/tls_binding.h"
#include "live_server.h"
#include "raw_client.h"
#include "server/local_authority.h"

namespace {

int RunCommand(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    std::array<char, 4096> piece{};
    std::size_t n = 0;
    while ((n = std::fread(piece.data(), 1, piece.size(), pipe)) > 0)
        output.append(piece.data(), n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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

TEST_F(HttpsWire, PlainHttpOnTheHttpsPortGetsNoAnswer) {
    Server->Start();
    const std::string got = Exchange(HttpsPort(), "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(got.find("root page"), std::string::npos) << got;
}

}  // namespace
