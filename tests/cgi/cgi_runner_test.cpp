#include "cgi/cgi_runner.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/answer_writer.h"
#include "engine/http_request_info.h"
#include "engine/http_response_info.h"
#include "engine/http_server.h"
#include "engine/tcp_server.h"

namespace {

const std::string kTestsDir = VESKARA_BINARY_DIR "/tests";
const std::string kProbe = kTestsDir + "/probe.exe";

// A runner wired to a response record and a connection over one end of a
// socket pair, so that the answer the engine writes from the record can be
// read back.
class CGIRunnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        FPeer = fds[1];
        TIdSocketHandle binding;
        binding.IP = "127.0.0.1";
        binding.Port = 8080;
        FServer = std::make_shared<TIdHTTPServer>();
        FServer->ServerSoftware = "Zelmar 1.03 beta";
        auto connection = std::make_unique<TIdTCPServerConnection>(fds[0], binding);
        FConnection = connection.get();
        FThread = std::make_unique<TIdPeerThread>(*FServer, std::move(connection));
        FResponse = std::make_unique<TIdHTTPResponseInfo>();
        FRequest.RequestMethod = "GET";
        FRequest.RequestPath = "/probe.exe";
        FRequest.ProtocolVersion = "HTTP/1.1";
        FRequest.ClientAddress = "127.0.0.1";
        FRequest.Host = "localhost";
        FRequest.HeaderLines.Add("User-Agent: runner-test");
        FRunner.ChangeSettings(
            [this](TCGIRunnerSettings& s) { s.ServerSoftware = FServer->ServerSoftware; });
        FRunner.OnLog = [this](const std::string& line) { FLog.push_back(line); };
    }
    void TearDown() override { close(FPeer); }

    int32_t Run(const std::string& query) {
        FRequest.RawParamText = query;
        FRequest.QueryText = query;
        return FRunner.RunScript(kProbe, *FThread, FRequest, *FResponse, kTestsDir, "");
    }
    // Writes the answer as the engine does once the handler has returned, and
    // reads it back.
    std::string Wire(TIdHTTPResponseInfo& response) {
        TIdAnswerWriter(FConnection->Transport()).Write(response);
        return Received();
    }
    std::string Wire() { return Wire(*FResponse); }
    std::string Received() {
        std::string data;
        char buffer[4096];
        for (ssize_t n; (n = recv(FPeer, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0;)
            data.append(buffer, static_cast<std::size_t>(n));
        return data;
    }

    int FPeer = -1;
    std::shared_ptr<TIdHTTPServer> FServer;
    TIdTCPServerConnection* FConnection = nullptr;
    std::unique_ptr<TIdPeerThread> FThread;
    std::unique_ptr<TIdHTTPResponseInfo> FResponse;
    TIdHTTPRequestInfo FRequest;
    TidCGIRunner FRunner;
    std::vector<std::string> FLog;
};

}  // namespace

TEST(CGIRunnerDefaults, ValuesAtCreation) {
    TidCGIRunner runner;
    EXPECT_FALSE(runner.Settings()->ServerSoftware.has_value());
    EXPECT_EQ(runner.Settings()->TimeOutMs, 5000);
    EXPECT_EQ(runner.Settings()->TimeOutMsg,
              "<html><body><h1><center>Process was terminated.</body></html>");
    EXPECT_EQ(runner.Settings()->ErrorMsg,
              "<html><body><h1><center>Internal Server Error</body></html>");
    EXPECT_EQ(runner.Settings()->ServerAdmin, "webmaster@localhost");
    EXPECT_TRUE(runner.Settings()->PHPSupport);
    EXPECT_EQ(runner.Settings()->PHPIniPath, "");
    EXPECT_FALSE(runner.BeforeExecute);
    EXPECT_FALSE(runner.AfterExecute);
}

TEST_F(CGIRunnerTest, ProgramOutputFillsTheAnswerWhichCarriesItsBodysLength) {
    std::vector<std::string> events;
    FRunner.BeforeExecute = [&](TidCGIRunner&) { events.push_back("before"); };
    FRunner.AfterExecute = [&](TidCGIRunner&) {
        events.push_back(FResponse->HeaderSent ? "after, header sent" : "after");
    };
    const int32_t result =
        Run("stderr=Warning:%20x&header=Status:%20404%20Not%20Found%0D%0AContent-Type:%20text/"
            "plain%0D%0AX-A:%201%0D%0A%0D%0A");
    // Nothing is sent while the runner works: the engine writes the answer.
    EXPECT_EQ(events, (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(Received(), "");
    const std::string body = FResponse->BodyText;
    EXPECT_EQ(result, static_cast<int32_t>(body.size()));
    EXPECT_EQ(FResponse->ContentLength(), static_cast<int64_t>(body.size()));
    const std::string answer = Wire();
    const std::string wire = answer.substr(0, answer.find("\r\n\r\n") + 4);
    EXPECT_EQ(wire.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << wire;
    // The child's Status and Content-Type lines become the status line and the
    // one Content-Type line; its other lines go out as written.
    EXPECT_NE(wire.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << wire;
    EXPECT_EQ(wire.find("Content-Type"), wire.rfind("Content-Type")) << wire;
    EXPECT_EQ(wire.find("Status:"), std::string::npos) << wire;
    EXPECT_NE(wire.find("\r\nX-A: 1\r\n"), std::string::npos) << wire;
    EXPECT_NE(wire.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos)
        << wire;
    EXPECT_EQ(answer.substr(wire.size()), body);

    EXPECT_NE(body.find("ENV SERVER_SOFTWARE=Zelmar 1.03 beta\n"), std::string::npos);
    EXPECT_NE(body.find("ENV SERVER_ADDR=127.0.0.1\n"), std::string::npos);
    EXPECT_NE(body.find("ENV SERVER_PORT=8080\n"), std::string::npos);
    EXPECT_NE(body.find("ENV REMOTE_HOST="), std::string::npos);
    EXPECT_NE(body.find("ENV HTTP_USER_AGENT=runner-test\n"), std::string::npos);
    EXPECT_EQ(body.find("Warning: x"), std::string::npos);
    EXPECT_EQ(FLog, std::vector<std::string>{"probe.exe: Warning: x"});
}

TEST_F(CGIRunnerTest, LocationGivesFoundWhateverTheStatusSaid) {
    Run("header=Status:%20200%0D%0ALocation:%20/x%0D%0A%0D%0A");
    EXPECT_EQ(FResponse->StatusCode, 302);
    EXPECT_EQ(Wire().rfind("HTTP/1.1 302 ", 0), 0u);
}

TEST_F(CGIRunnerTest, InTheApplicationModeAStatusBesideLocationStaysAndHeadersReachTheChild) {
    FRunner.ChangeSettings([](TCGIRunnerSettings& s) { s.Application = true; });
    FRequest.RequestLine = "GET /probe.exe?header=... HTTP/1.1";
    FRequest.HeaderLines.Add("X-Requested-With: XMLHttpRequest");
    Run("header=Status:%20201%20Created%0D%0ALocation:%20/users/8%0D%0A%0D%0A");
    EXPECT_EQ(FResponse->StatusCode, 201);
    // The written answer releases its body, so it is read first.
    const std::string body = FResponse->BodyText;
    const std::string wire = Wire();
    EXPECT_EQ(wire.rfind("HTTP/1.1 201 Created\r\n", 0), 0u) << wire;
    EXPECT_NE(wire.find("\r\nLocation: /users/8\r\n"), std::string::npos) << wire;
    EXPECT_NE(body.find("ENV HTTP_X_REQUESTED_WITH=XMLHttpRequest\n"), std::string::npos);
    EXPECT_NE(body.find("ENV REQUEST_URI=/probe.exe?header=...\n"), std::string::npos);
    EXPECT_NE(body.find("ENV REMOTE_PORT="), std::string::npos);
    // No Cookie header: no row for it.
    EXPECT_EQ(body.find("ENV HTTP_COOKIE="), std::string::npos);
}

TEST_F(CGIRunnerTest, ChildWithoutContentTypeGetsTheDefaultOnce) {
    Run("header=X-B:%202%0D%0A%0D%0A");
    const std::string wire = Wire();
    EXPECT_NE(wire.find("\r\nContent-Type: text/html\r\n"), std::string::npos) << wire;
    EXPECT_EQ(wire.find("Content-Type"), wire.rfind("Content-Type")) << wire;
}

TEST_F(CGIRunnerTest, HeaderLinesEndedByBareLfGoOutAsCrLfLinesWithTheBodyByteForByte) {
    Run("binary=5&header=Status:%20404%0AX-A:%201%0AContent-Type:%20image/png%0A%0A");
    EXPECT_EQ(FResponse->StatusCode, 404);
    EXPECT_EQ(FResponse->BodyText, std::string("\0\1\2\3\4", 5));
    const std::string wire = Wire();
    EXPECT_EQ(wire.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << wire;
    EXPECT_NE(wire.find("\r\nContent-Type: image/png\r\n"), std::string::npos) << wire;
    EXPECT_NE(wire.find("\r\nX-A: 1\r\n"), std::string::npos) << wire;
    EXPECT_EQ(wire.find("\n\n"), std::string::npos) << wire;
    EXPECT_EQ(wire.substr(wire.size() - 5), std::string("\0\1\2\3\4", 5));
}

TEST_F(CGIRunnerTest, OutputWithoutHeaderBlockIsDroppedForAnEmptyAnswer) {
    Run("binary=0&header=Content-Type:%20text/plain%0A");
    EXPECT_EQ(FResponse->StatusCode, 200);
    EXPECT_EQ(FResponse->ContentType, "text/html");
    EXPECT_TRUE(FResponse->BodyText.empty());
    EXPECT_FALSE(FResponse->HeaderSent);
    EXPECT_EQ(Wire(),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\n"
              "Server: HTTPEngine/9.0.14\r\n\r\n");
}

TEST_F(CGIRunnerTest, ProgramsOwnFramingLinesAreNotForwardedAndAWrongLengthIsLogged) {
    Run("header=Content-Length:%203%0D%0ATransfer-Encoding:%20chunked%0D%0AConnection:%20keep-"
        "alive%0D%0AX-Kept:%201%0D%0A%0D%0A");
    const std::string length = std::to_string(FResponse->BodyText.size());
    const std::string answer = Wire();
    const std::string wire = answer.substr(0, answer.find("\r\n\r\n") + 4);
    EXPECT_EQ(wire.find("Transfer-Encoding"), std::string::npos) << wire;
    EXPECT_EQ(wire.find("keep-alive"), std::string::npos) << wire;
    EXPECT_EQ(wire.find("Content-Length"), wire.rfind("Content-Length")) << wire;
    EXPECT_NE(wire.find("\r\nContent-Length: " + length + "\r\n"), std::string::npos) << wire;
    EXPECT_NE(wire.find("\r\nX-Kept: 1\r\n"), std::string::npos) << wire;
    ASSERT_EQ(FLog.size(), 1u);
    EXPECT_EQ(FLog[0], "CGI program " + kProbe + " announced Content-Length: 3 but wrote " +
                           length + " bytes of body; the answer carries " + length);
}

TEST_F(CGIRunnerTest, TimeOutAndFailedStartAnswer500WithTheTimeOutText) {
    FRunner.ChangeSettings([&](TCGIRunnerSettings& s) { s.TimeOutMsg = "gone\r\n"; });
    FRunner.ChangeSettings([&](TCGIRunnerSettings& s) { s.TimeOutMs = 300; });
    bool after = false;
    FRunner.AfterExecute = [&](TidCGIRunner&) { after = true; };
    EXPECT_EQ(Run("sleep=60000"), 6);
    EXPECT_EQ(FResponse->StatusCode, 500);
    EXPECT_EQ(FResponse->ReasonText, "Internal Server Error");
    EXPECT_EQ(FResponse->BodyText, "gone\r\n");
    EXPECT_FALSE(FResponse->HeaderSent);
    EXPECT_TRUE(after);
    EXPECT_EQ(FLog, std::vector<std::string>{"CGI program " + kProbe +
                                             " was killed after the time-out of 300 ms"});

    TIdHTTPResponseInfo second;
    EXPECT_EQ(FRunner.RunScript(kTestsDir + "/no-such-program.exe", *FThread, FRequest, second,
                                kTestsDir, ""),
              6);
    EXPECT_EQ(second.StatusCode, 500);
    EXPECT_EQ(second.BodyText, "gone\r\n");
    const std::string failure = FLog.back();
    EXPECT_EQ(failure.rfind("CGI program " + kTestsDir + "/no-such-program.exe ", 0), 0u);
    const std::string reason = "could not be started: No such file or directory";
    EXPECT_EQ(failure.substr(failure.size() - reason.size()), reason) << failure;
}

TEST_F(CGIRunnerTest, WithoutAServerNameTheRowIsLeftOut) {
    FRunner.ChangeSettings([](TCGIRunnerSettings& s) { s.ServerSoftware.reset(); });
    Run("");
    EXPECT_EQ(FResponse->BodyText.find("SERVER_SOFTWARE="), std::string::npos);
    EXPECT_NE(FResponse->BodyText.find("ENV HTTP_CONTENT_TYPE="), std::string::npos);
}

TEST_F(CGIRunnerTest, PhpCgiSeesItsScriptNamesQueryAndForm) {
    const std::string php = "/usr/bin/php-cgi";
    if (access(php.c_str(), X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    char pattern[] = "/tmp/veskara-php-XXXXXX";
    const std::string root = mkdtemp(pattern);
    {
        std::ofstream(root + "/info.php")
            << "<?php echo $_SERVER['PHP_SELF'], '|', $_SERVER['SCRIPT_NAME'], '|',"
               " $_SERVER['PATH_INFO'] ?? '', '|', $_GET['a'] ?? '', '|', $_POST['f'] ?? '';"
               " trigger_error('careful', E_USER_WARNING);";
        std::ofstream(root + "/x.php")
            << "<?php echo $_SERVER['SCRIPT_NAME'], '|', $_SERVER['PATH_INFO'];";
    }
    struct Case {
        std::string method, script, pathInfo, query, form, body;
    };
    const Case kCases[] = {
        {"GET", "/info.php", "", "a=1", "", "/info.php|/info.php||1|"},
        {"GET", "/x.php", "/a/b", "", "", "/x.php|/a/b"},
        {"POST", "/info.php", "", "a=2", "f=posted", "/info.php|/info.php||2|posted"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.script + c.pathInfo);
        FRequest.RequestMethod = c.method;
        FRequest.RequestPath = c.script + c.pathInfo;
        FRequest.QueryText = c.query;
        FRequest.RawParamText = c.form.empty() ? c.query : c.form + "&" + c.query;
        FRequest.HeaderLines.Clear();
        if (c.method == "POST") {
            FRequest.HeaderLines.Add("Content-Type: application/x-www-form-urlencoded");
            FRequest.HeaderLines.Add("Content-Length: " + std::to_string(c.form.size()));
        }
        TIdHTTPResponseInfo response;
        const TCGIScript script{php, root + c.script, c.script, c.pathInfo, {}, 0};
        FRunner.RunScript(script, *FThread, FRequest, response, root);
        EXPECT_EQ(response.StatusCode, 200);
        EXPECT_EQ(response.BodyText, c.body);
        EXPECT_EQ(response.ContentLength(), static_cast<int64_t>(c.body.size()));
        for (const auto& line : response.CustomHeaders.Lines())
            EXPECT_EQ(line.find("careful"), std::string::npos) << line;
    }
    bool warned = false;
    for (const auto& line : FLog) warned = warned || line.find("careful") != std::string::npos;
    EXPECT_TRUE(warned);
    std::filesystem::remove_all(root);
}
