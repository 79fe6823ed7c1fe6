// PHP scripts and CGI programs run through a live server with its dispatcher.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "engine/strings.h"
#include "live_server.h"
#include "raw_client.h"

namespace {

const std::string kPhp = "/usr/bin/php-cgi";
const std::string kTimeOutPage = "<html><body><h1><center>Process is terminated.</body></html>\r\n";

std::vector<std::string> EnvironmentNames(const std::string& probeOutput) {
    std::vector<std::string> names;
    std::istringstream lines(probeOutput);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("ENV ", 0) == 0) names.push_back(line.substr(4, line.find('=') - 4));
    return names;
}

std::vector<std::string> Prefixed(const std::string& probeOutput, const std::string& prefix) {
    std::vector<std::string> values;
    std::istringstream lines(probeOutput);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) values.push_back(line.substr(prefix.size()));
    return values;
}

std::string Fnv1a(const std::string& text) {
    unsigned long long hash = 1469598103934665603ull;
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    char out[32];
    std::snprintf(out, sizeof(out), "%016llx", hash);
    return out;
}

std::size_t OpenDescriptors() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Processes (zombies included) whose parent is this test process.
std::vector<int> ChildProcesses() {
    std::vector<int> children;
    const int self = static_cast<int>(getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == self)
            children.push_back(std::atoi(name.c_str()));
    }
    return children;
}

// Processes running the program file at path.
std::size_t ProcessesRunning(const std::string& path) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::error_code error;
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
        if (!error && exe.string() == path) ++count;
    }
    return count;
}

// Polls a condition that has no event to wait on, up to a generous limit.
template <typename Condition>
bool Eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class CGIWire : public ::testing::Test {
  protected:
    void SetUp() override {
        Root = Tmp.Path() + "/www";
        std::filesystem::create_directories(Root);
        std::filesystem::create_directories(Tmp.Path() + "/logs");
        Probe = Root + "/probe.exe";
        std::filesystem::copy_file(ProbePath(), Probe);
        Server = std::make_unique<LiveServer>(Root, Tmp.Path() + "/logs");
    }

    HttpAnswer Ask(const std::string& request) {
        return ParseAnswer(Exchange(Server->Port(), request));
    }

    TempFolder Tmp;
    std::string Root;
    std::string Probe;
    std::unique_ptr<LiveServer> Server;
};

}  // namespace

TEST_F(CGIWire, PhpScriptsAnswerThroughTheServer) {
    if (access(kPhp.c_str(), X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    Tmp.Write("www/hello.php", "<?php echo 'Hello ', $_GET['name'];");
    Tmp.Write("www/info.php", "<?php echo $_SERVER['PHP_SELF'];");
    Tmp.Write("www/x.php", "<?php echo $_SERVER['SCRIPT_NAME'], '|', $_SERVER['PATH_INFO'];");
    Tmp.Write("www/moved.php", "<?php header('Location: /x');");
    Tmp.Write("www/gone.php", "<?php http_response_code(404); echo 'gone';");
    Tmp.Write("www/form.php", "<?php echo 'got ', $_POST['f'], ' for ', $_GET['id'] ?? '-';");
    Server->Start();
    struct Case {
        std::string name, request;
        int status;
        std::string body;
    };
    const Case kCases[] = {
        {"query", "GET /hello.php?name=Ann HTTP/1.0\r\n\r\n", 200, "Hello Ann"},
        {"script itself", "GET /info.php HTTP/1.0\r\n\r\n", 200, "/info.php"},
        {"path beyond the script", "GET /x.php/a/b HTTP/1.0\r\n\r\n", 200, "/x.php|/a/b"},
        {"location", "GET /moved.php HTTP/1.0\r\n\r\n", 302, ""},
        {"response code", "GET /gone.php HTTP/1.0\r\n\r\n", 404, "gone"},
        {"form",
         "POST /form.php HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: 8\r\n\r\nf=posted",
         200, "got posted for -"},
        {"form posted to a query",
         "POST /form.php?id=7 HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: 8\r\n\r\nf=posted",
         200, "got posted for 7"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const HttpAnswer answer = Ask(c.request);
        EXPECT_EQ(answer.Status, c.status) << answer.Head;
        EXPECT_EQ(answer.Body, c.body);
        // Framed by the server, which has the whole output before it answers.
        EXPECT_EQ(HeaderValue(answer, "Content-Length"), std::to_string(c.body.size()))
            << answer.Head;
    }
    EXPECT_EQ(HeaderValue(Ask("GET /moved.php HTTP/1.0\r\n\r\n"), "Location"), "/x");

    // php-cgi writes its own Status and Content-type lines; the answer carries
    // one Content-Type and the status line only.
    const HttpAnswer gone = Ask("GET /gone.php HTTP/1.0\r\n\r\n");
    EXPECT_EQ(HeaderValue(gone, "Content-Type"), "text/html; charset=UTF-8");
    EXPECT_EQ(LowerCase(gone.Head).find("content-type"), LowerCase(gone.Head).rfind("content-type"))
        << gone.Head;
    EXPECT_EQ(LowerCase(gone.Head).find("status:"), std::string::npos) << gone.Head;
}

// What a person reading the log needs to act on a failed run, and no line a
// child writes that could pass for one of the server's.
TEST_F(CGIWire, FailedRunsLogWhyAndChildLinesCarryTheirSource) {
    const std::string crash = Root + "/crash.exe";
    const std::string plain = Root + "/plain.exe";
    const std::string sleeper = Root + "/sleeper.exe";
    for (const std::string& copy : {crash, plain, sleeper})
        std::filesystem::copy_file(ProbePath(), copy);
    ::chmod(plain.c_str(), 0644);
    Tmp.Write("www/warn.php", "<?php trigger_error($_GET['m'], E_USER_WARNING); echo 'done';");
    // Long enough for a php-cgi start on a loaded machine: the warning page runs under it too.
    Server->Runner.ChangeSettings([&](TCGIRunnerSettings& s) { s.TimeOutMs = 3000; });
    Server->Start();
    const bool php = access(kPhp.c_str(), X_OK) == 0;
    struct Case {
        std::string target;
        int status;
        std::string body;
        std::string logLine;  // a line logged after the request's own
    };
    const std::vector<Case> kCases = {
        {"/crash.exe?segv=partial", 200, "partial",
         "CGI program " + crash + " was ended by signal 11 (SIGSEGV) after writing 35 bytes"},
        {"/plain.exe", 500, kTimeOutPage,
         "CGI program " + plain + " could not be started: Permission denied"},
        {"/sleeper.exe?sleep=60000", 500, kTimeOutPage,
         "CGI program " + sleeper + " was killed after the time-out of 3000 ms"},
        {"/crash.exe?stderr=Command%20GET%20/forged%20received%20from%2010.9.9.9:4444", 200, "",
         "crash.exe: Command GET /forged received from 10.9.9.9:4444"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.target);
        const std::size_t before = Server->Sink.Lines().size();
        const HttpAnswer answer = Ask("GET " + c.target + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(answer.Status, c.status) << answer.Head;
        // A crashed child's partial output goes out as it is.
        EXPECT_EQ(answer.Body.rfind(c.body, 0), 0u) << answer.Body;
        const auto lines = Server->Sink.Lines();
        ASSERT_GT(lines.size(), before);
        EXPECT_NE(
            std::find(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(), c.logLine),
            lines.end())
            << lines.back();
    }
    if (php) {
        const HttpAnswer answer =
            Ask("GET /warn.php?m=x%0ACommand%20GET%20/forged%20received%20from%2010.9.9.9:4444 "
                "HTTP/1.0\r\n\r\n");
        EXPECT_EQ(answer.Body, "done");
        bool echoed = false;
        for (const auto& line : Server->Sink.Lines())
            echoed = echoed || line.rfind("php-cgi: Command GET /forged", 0) == 0;
        EXPECT_TRUE(echoed);
    }
    for (const auto& line : Server->Sink.Lines())
        EXPECT_NE(line.rfind("Command GET /forged", 0), 0u) << line;
}

TEST_F(CGIWire, PhpWarningBecomesALogLineAndNoHeader) {
    if (access(kPhp.c_str(), X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    Tmp.Write("www/warn.php", "<?php trigger_error('careful', E_USER_WARNING); echo 'done';");
    Server->Start();
    const HttpAnswer answer = Ask("GET /warn.php HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.Status, 200) << answer.Head;
    EXPECT_EQ(answer.Body, "done");
    EXPECT_EQ(answer.Head.find("careful"), std::string::npos) << answer.Head;
    bool logged = false;
    for (const auto& line : Server->Sink.Lines())
        logged = logged || line.find("careful") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(CGIWire, ProgramEnvironmentHoldsExactlyTheGatewayVariables) {
    ::setenv("VESKARA_SERVER_ONLY", "leak", 1);
    Server->Start();
    const std::vector<std::string> before = {
        "SERVER_SOFTWARE", "HTTP_CONTENT_TYPE",   "CONTENT_TYPE",         "URL",
        "PHPRC",           "REDIRECT_STATUS",     "HTTP_REDIRECT_STATUS", "REDIRECT_URL",
        "CONTENT_LENGTH",  "HTTP_CONTENT_LENGTH", "SERVER_NAME",          "SERVER_PROTOCOL",
        "SERVER_PORT",     "GATEWAY_INTERFACE",   "REQUEST_METHOD",       "SCRIPT_NAME"};
    const std::vector<std::string> after = {"REMOTE_ADDR",
                                            "REMOTE_HOST",
                                            "SystemRoot",
                                            "COMSPEC",
                                            "WINDIR",
                                            "PATH",
                                            "PATH_INFO",
                                            "REQUEST_URI",
                                            "PATH_TRANSLATED",
                                            "SCRIPT_FILENAME",
                                            "HTTP_DATE",
                                            "HTTP_CACHE_CONTROL",
                                            "HTTP_ACCEPT",
                                            "HTTP_FROM",
                                            "HTTP_HOST",
                                            "HTTP_IF_MODIFIED_SINCE",
                                            "HTTP_REFERER",
                                            "HTTP_CONTENT_ENCODING",
                                            "HTTP_CONTENT_VERSION",
                                            "HTTP_DERIVED_FROM",
                                            "HTTP_EXPIRES",
                                            "HTTP_TITLE",
                                            "HTTP_CONNECTION",
                                            "HTTP_AUTHORIZATION",
                                            "HTTP_ACCEPT_LANGUAGE",
                                            "HTTP_ACCEPT_ENCODING",
                                            "HTTP_USER_AGENT",
                                            "HTTP_COOKIE",
                                            "SERVER_ADDR",
                                            "DOCUMENT_ROOT",
                                            "SERVER_ADMIN"};
    std::vector<std::string> names = before;
    names.push_back("QUERY_STRING");
    names.insert(names.end(), after.begin(), after.end());

    const std::string nulHeader = std::string("User-Agent: a\0EVIL=1", 20) + "\r\n";
    struct Case {
        std::string name, request, query;
    };
    const Case kCases[] = {
        {"GET", "GET /probe.exe?a=1 HTTP/1.0\r\nHost: h\r\n\r\n", "a=1"},
        {"POST",
         "POST /probe.exe?a=%41+1 HTTP/1.0\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\n"
         "body",
         "a=%41+1"},
        {"NUL in a header value", "GET /probe.exe HTTP/1.0\r\n" + nulHeader + "\r\n", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const HttpAnswer answer = Ask(c.request);
        ASSERT_EQ(answer.Status, 200) << answer.Head;
        EXPECT_EQ(EnvironmentNames(answer.Body), names);
        // Undecoded, and never the body.
        EXPECT_EQ(Prefixed(answer.Body, "ENV QUERY_STRING="), std::vector<std::string>{c.query});
        EXPECT_EQ(Prefixed(answer.Body, "FD "), (std::vector<std::string>{"0", "1", "2"}));
        EXPECT_EQ(Prefixed(answer.Body, "ARG "), std::vector<std::string>{Probe});
    }
    ::unsetenv("VESKARA_SERVER_ONLY");
}

TEST_F(CGIWire, LargePostReachesTheProgramWholeWhileItAnswers) {
    Server->Start();
    std::string body(20u << 20, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 31) >> 3);
    const HttpAnswer answer =
        Ask("POST /probe.exe HTTP/1.0\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_EQ(answer.Status, 200) << answer.Head;
    EXPECT_EQ(Prefixed(answer.Body, "INPUT-LENGTH "), std::vector<std::string>{"20971520"});
    EXPECT_EQ(Prefixed(answer.Body, "INPUT-HASH "), std::vector<std::string>{Fnv1a(body)});
    const std::size_t echo = answer.Body.find("INPUT\n");
    ASSERT_NE(echo, std::string::npos);
    EXPECT_TRUE(answer.Body.compare(echo + 6, std::string::npos, body) == 0);
}

TEST_F(CGIWire, BinaryOutputArrivesByteForByte) {
    Server->Start();
    const HttpAnswer answer = Ask("GET /probe.exe?binary=70000 HTTP/1.0\r\n\r\n");
    ASSERT_EQ(answer.Status, 200) << answer.Head;
    std::string expected(70000, '\0');
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>(i & 0xff);
    EXPECT_TRUE(answer.Body == expected) << answer.Body.size();
}

TEST_F(CGIWire, SleepingProgramIsAnsweredWithTheTimeOutPageAndItsGroupEnds) {
    const std::string sleeper = Root + "/sleeper.exe";
    std::filesystem::copy_file(ProbePath(), sleeper);
    Server->Runner.ChangeSettings([&](TCGIRunnerSettings& s) { s.TimeOutMs = 300; });
    Server->Start();
    const auto start = std::chrono::steady_clock::now();
    const HttpAnswer answer = Ask("GET /sleeper.exe?grandchild=60000&sleep=60000 HTTP/1.0\r\n\r\n");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer.Status, 500) << answer.Head;
    EXPECT_EQ(answer.Body, kTimeOutPage);
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    EXPECT_TRUE(Eventually([&] { return ProcessesRunning(sleeper) == 0; }));
}

TEST_F(CGIWire, OutputPastItsMemoryBoundIsSentWholeFromItsFile) {
    Server->Runner.ChangeSettings([&](TCGIRunnerSettings& s) { s.OutputMemoryBound = 65536; });
    Server->Runner.ChangeSettings([&](TCGIRunnerSettings& s) { s.TimeOutMs = 1000; });
    // Bounds on the output far past what a second of writing reaches, whatever
    // the disk has free, so that the time-out is what ends the endless writer.
    Server->Server->SpoolBound = uint64_t(1) << 50;
    Server->Runner.ChangeSettings(
        [&](TCGIRunnerSettings& s) { s.OutputMaxBytes = uint64_t(1) << 48; });
    Server->Start();
    const HttpAnswer answer = Ask("GET /probe.exe?binary=300000 HTTP/1.0\r\n\r\n");
    ASSERT_EQ(answer.Status, 200) << answer.Head;
    EXPECT_EQ(HeaderValue(answer, "Content-Type"), "text/plain");
    // The whole output is in before the answer goes out, the spooled one too.
    EXPECT_EQ(HeaderValue(answer, "Content-Length"), "300000");
    std::string expected(300000, '\0');
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>(i & 0xff);
    EXPECT_TRUE(answer.Body == expected) << answer.Body.size();

    // An endless writer still ends with the time-out answer.
    const HttpAnswer endless = Ask("GET /probe.exe?flood=1000000 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(endless.Status, 500) << endless.Head;
    EXPECT_EQ(endless.Body, kTimeOutPage);
}

TEST_F(CGIWire, ChildrenPastTheBoundWaitTheirTurnOutsideTheirTimeOut) {
    const std::string marker = Tmp.Path() + "/running";
    Server->Runner.SetChildLimit(1);
    // Each child sleeps 300 ms; the last of eight waits far longer than its
    // time-out before it starts, and still runs to its end.
    Server->Runner.ChangeSettings([&](TCGIRunnerSettings& s) { s.TimeOutMs = 1500; });
    Server->Start();
    constexpr int kRequests = 8;
    std::vector<HttpAnswer> answers(kRequests);
    std::vector<std::thread> clients;
    for (int i = 0; i < kRequests; ++i)
        clients.emplace_back([&, i] {
            answers[static_cast<std::size_t>(i)] =
                Ask("GET /probe.exe?sleep=300&exclusive=" + marker + " HTTP/1.0\r\n\r\n");
        });
    for (auto& client : clients) client.join();
    for (const auto& answer : answers) {
        EXPECT_EQ(answer.Status, 200) << answer.Head;
        EXPECT_EQ(answer.Body, "EXCLUSIVE ok\n");
    }
}

TEST_F(CGIWire, RequestThatWaitedTooLongForAChildIsAnsweredUnavailable) {
    const std::string marker = Tmp.Path() + "/running";
    Server->Runner.SetChildLimit(1);
    Server->Runner.ChangeSettings([&](TCGIRunnerSettings& s) { s.QueueWaitMs = 100; });
    Server->Start();
    HttpAnswer first;
    std::thread holder([&] {
        first = Ask("GET /probe.exe?sleep=1500&exclusive=" + marker + " HTTP/1.0\r\n\r\n");
    });
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(marker); }));
    const HttpAnswer second = Ask("GET /probe.exe HTTP/1.0\r\n\r\n");
    holder.join();
    EXPECT_EQ(first.Status, 200) << first.Head;
    EXPECT_EQ(second.Status, 503) << second.Head;
    EXPECT_EQ(HeaderValue(second, "Retry-After"), "5");
    EXPECT_EQ(
        second.Body,
        "<html><head><title>Error</title></head><body><h1>Service Unavailable</h1></body></html>");
    const auto lines = Server->Sink.Lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  "CGI program " + Probe + " found no free child slot within 100 ms; answered 503"),
        lines.end());
}

TEST_F(CGIWire, FileNameWithShellCharactersRunsAsTheFileItNames) {
    const std::string odd = Root + "/odd; name $(touch pwned).exe";
    std::filesystem::copy_file(ProbePath(), odd);
    Server->Start();
    const HttpAnswer answer = Ask("GET /odd;%20name%20$(touch%20pwned).exe HTTP/1.0\r\n\r\n");
    ASSERT_EQ(answer.Status, 200) << answer.Head << answer.Body;
    EXPECT_EQ(Prefixed(answer.Body, "ARG "), std::vector<std::string>{odd});
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists(Root + "/pwned"));
}

TEST_F(CGIWire, TwoHundredConcurrentRequestsLeaveNoProcessOrDescriptorBehind) {
    Server->Start();
    ASSERT_EQ(Ask("GET /probe.exe HTTP/1.0\r\n\r\n").Status, 200);
    const std::size_t descriptors = OpenDescriptors();
    constexpr int kRequests = 200;
    std::vector<int> statuses(kRequests, 0);
    std::vector<std::thread> clients;
    for (int i = 0; i < kRequests; ++i)
        clients.emplace_back([&, i] {
            statuses[static_cast<std::size_t>(i)] =
                ParseAnswer(Exchange(Server->Port(),
                                     "GET /probe.exe?n=" + std::to_string(i) + " HTTP/1.0\r\n\r\n"))
                    .Status;
        });
    for (auto& client : clients) client.join();
    for (int i = 0; i < kRequests; ++i) EXPECT_EQ(statuses[static_cast<std::size_t>(i)], 200) << i;
    EXPECT_TRUE(Eventually([&] { return OpenDescriptors() <= descriptors; }))
        << OpenDescriptors() << " open, " << descriptors << " before";
    EXPECT_TRUE(Eventually([] { return ChildProcesses().empty(); }));
}

TEST_F(CGIWire, ChunkedPostReachesTheProgramDecodedWithItsLength) {
    Server->Start();
    const HttpAnswer answer =
        Ask("POST /probe.exe HTTP/1.1\r\nTransfer-Encoding: chunked\r\n"
            "Content-Type: application/octet-stream\r\n\r\n"
            "6\r\nhello \r\n5;note=x\r\nworld\r\n0\r\n\r\n");
    ASSERT_EQ(answer.Status, 200) << answer.Head;
    EXPECT_EQ(Prefixed(answer.Body, "INPUT-LENGTH "), std::vector<std::string>{"11"});
    EXPECT_EQ(Prefixed(answer.Body, "ENV CONTENT_LENGTH="), std::vector<std::string>{"11"});
    EXPECT_EQ(Prefixed(answer.Body, "ENV HTTP_TRANSFER_ENCODING="), std::vector<std::string>{});
    EXPECT_NE(answer.Body.find("INPUT\nhello world"), std::string::npos) << answer.Body;
}

TEST_F(CGIWire, HeadOfAProgramCarriesItsHeaderAndItsBodysLengthButNoBody) {
    Server->Start();
    const std::string target = "/probe.exe?binary=5&header=X-Probe%3A%201%0D%0A%0D%0A";
    const HttpAnswer get = Ask("GET " + target + " HTTP/1.0\r\n\r\n");
    ASSERT_EQ(get.Status, 200) << get.Head;
    EXPECT_EQ(get.Body, std::string("\0\1\2\3\4", 5));
    const HttpAnswer head = Ask("HEAD " + target + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(head.Status, 200) << head.Head;
    EXPECT_EQ(HeaderValue(head, "X-Probe"), "1");
    // The child's own header lines, and the length its body has.
    EXPECT_EQ(HeaderValue(head, "Content-Length"), "5");
    EXPECT_EQ(HeaderValue(get, "Content-Length"), "5");
    EXPECT_EQ(head.Body, "");
}

TEST_F(CGIWire, BodyPastTheMemoryBoundReachesTheProgramWholeFromItsFile) {
    Server->Server->BodyMemoryBound = 1024;
    Server->Start();
    std::string body(65536 + 7, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131) >> 2);
    std::string chunks;
    for (std::size_t at = 0; at < body.size(); at += 5000) {
        const std::string piece = body.substr(at, 5000);
        char size[16];
        std::snprintf(size, sizeof(size), "%zx\r\n", piece.size());
        chunks += size + piece + "\r\n";
    }
    const HttpAnswer answer = Ask("POST /probe.exe HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                  chunks + "0\r\n\r\n");
    ASSERT_EQ(answer.Status, 200) << answer.Head;
    EXPECT_EQ(Prefixed(answer.Body, "INPUT-LENGTH "),
              std::vector<std::string>{std::to_string(body.size())});
    EXPECT_EQ(Prefixed(answer.Body, "ENV CONTENT_LENGTH="),
              std::vector<std::string>{std::to_string(body.size())});
    EXPECT_EQ(Prefixed(answer.Body, "INPUT-HASH "), std::vector<std::string>{Fnv1a(body)});
}

TEST_F(CGIWire, SpooledBodiesAndOutputShareOneBoundOnDiskAndSayWhenItIsReached) {
    Server->Server->BodyMemoryBound = 1024;
    Server->Server->SpoolBound = 1 << 20;
    Server->Runner.ChangeSettings([&](TCGIRunnerSettings& s) {
        s.OutputMemoryBound = 65536;
        // No answer below can be the time-out's.
        s.TimeOutMs = 60000;
    });
    // Told on the connection's thread, which may be after its client read the answer.
    std::mutex refusalsLock;
    std::vector<std::string> refusals;
    Server->Server->OnCommandRejected = [&](TIdPeerThread&, const std::string&, int32_t status,
                                            const std::string& cause) {
        std::lock_guard<std::mutex> guard(refusalsLock);
        refusals.push_back(std::to_string(status) + " " + cause);
    };
    Server->Start();
    const std::shared_ptr<TIdSpoolBudget>& budget = Server->Server->SpoolBudget();
    ASSERT_EQ(budget->Bound(), 1u << 20);

    // Below the bound, bodies and output go through as before.
    const std::string body(100000, 'b');
    HttpAnswer answer = Ask("POST /probe.exe HTTP/1.0\r\nContent-Length: 100000\r\n\r\n" + body);
    ASSERT_EQ(answer.Status, 200) << answer.Head;
    EXPECT_EQ(Prefixed(answer.Body, "INPUT-HASH "), std::vector<std::string>{Fnv1a(body)});

    // A body past it is refused, and says why.
    answer = Ask("POST /probe.exe HTTP/1.0\r\nContent-Length: 1100000\r\n\r\n" +
                 std::string(1100000, 'b'));
    EXPECT_EQ(answer.Status, 413) << answer.Head;
    EXPECT_NE(answer.Body.find("the server's temporary space is full"), std::string::npos)
        << answer.Body;
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> guard(refusalsLock);
        return !refusals.empty();
    }));
    {
        std::lock_guard<std::mutex> guard(refusalsLock);
        ASSERT_EQ(refusals.size(), 1u);
        EXPECT_EQ(refusals[0].rfind("413 Request body not kept: the server's temporary space is "
                                    "full (1100000 bytes announced, 0 of 1048576 bytes in use)",
                                    0),
                  0u)
            << refusals[0];
    }

    // An endless writer is stopped at its answer's bound, a quarter of the
    // server's, long before its time-out.
    answer = Ask("GET /probe.exe?endless=1 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.Status, 500) << answer.Head;
    EXPECT_NE(answer.Body.find("output was not kept: it wrote more than 262144 bytes, the most "
                               "one answer may hold"),
              std::string::npos)
        << answer.Body;

    // The bound is shared: output that alone would fit does not beside a held body.
    {
        TIdSpoolCharge held(budget);
        ASSERT_TRUE(held.Add(900 * 1024));
        answer = Ask("GET /probe.exe?binary=200000 HTTP/1.0\r\n\r\n");
        EXPECT_EQ(answer.Status, 500) << answer.Head;
        EXPECT_NE(answer.Body.find("output was not kept: the server's temporary space is full"),
                  std::string::npos)
            << answer.Body;
        EXPECT_TRUE(Eventually([&] {
            for (const std::string& line : Server->Sink.Lines())
                if (line.find(" bytes of output: the server's temporary space is full (") !=
                        std::string::npos &&
                    line.find(" of 1048576 bytes in use); answered 500") != std::string::npos)
                    return true;
            return false;
        }));
    }
    // And every file's room has come back.
    EXPECT_TRUE(Eventually([&] { return budget->InUse() == 0; }));
    EXPECT_LE(budget->Peak(), 1u << 20);
    answer = Ask("GET /probe.exe?binary=200000 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.Status, 200) << answer.Head;
    EXPECT_EQ(answer.Body.size(), 200000u);
}
