// PHP pages through the whole server with a pool of php-cgi workers, beside
// the same pages with one php-cgi per request, and through a real php-fpm.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "live_server.h"
#include "raw_client.h"
#include "server/server_controller.h"

namespace {

namespace fs = std::filesystem;

const std::string kPhp = "/usr/bin/php-cgi";
const std::string kTimeOutPage = "<html><body><h1><center>Process is terminated.</body></html>\r\n";

class PhpFastCGIWire : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access(kPhp.c_str(), X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
        Root = Tmp.Path() + "/www";
        fs::create_directories(Root);
        fs::create_directories(Tmp.Path() + "/logs");
        Controller = std::make_unique<TServerController>(Tmp.Path());
        Controller->Log().SetSink(&Sink);
        Controller->Log().SetLogFilePath(Tmp.Path() + "/logs/server.log");
    }
    void TearDown() override {
        if (Controller) Controller->Log().SetSink(nullptr);
        Controller.reset();
    }
    // Reads a server.conf with these extra lines, then switches the server on.
    // The time-out is short only where a test waits for it.
    bool Activate(const std::string& lines, int timeOutMs = 20000) {
        Controller->ConfigPath =
            Tmp.Write("server.conf", "[CONFIG]\r\nPHP_EXE=" + kPhp + "\r\n" + lines);
        Controller->FormShow();
        Controller->CGIRunner().ChangeSettings(
            [&](TCGIRunnerSettings& s) { s.TimeOutMs = timeOutMs; });
        TActivationInput input;
        input.PortText = "0";
        input.RootText = Root;
        return Controller->acActivateExecute(true, input);
    }
    void Deactivate() { Controller->acActivateExecute(false, TActivationInput{}); }
    HttpAnswer Ask(const std::string& request) {
        return ParseAnswer(Exchange(Controller->HTTPServer().Bindings[0].Port, request));
    }
    bool Logged(const std::string& part) const {
        for (const auto& line : Sink.Lines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

    TempFolder Tmp;
    std::string Root;
    RecordingSink Sink;
    std::unique_ptr<TServerController> Controller;
};

struct TPage {
    std::string status, body, setCookie, header;
    bool operator==(const TPage&) const = default;
    friend void PrintTo(const TPage& p, std::ostream* os) {
        *os << "{" << p.status << ", \"" << p.body << "\", " << p.setCookie << ", " << p.header
            << "}";
    }
};

}  // namespace

TEST_F(PhpFastCGIWire, PagesAnswerAlikeWithAChildPerRequestAndWithThePool) {
    Tmp.Write("www/hello.php", "<?php echo 'Hello ', $_GET['name'];");
    Tmp.Write("www/info.php", "<?php echo $_SERVER['PHP_SELF'];");
    Tmp.Write("www/x.php", "<?php echo $_SERVER['SCRIPT_NAME'], '|', $_SERVER['PATH_INFO'];");
    Tmp.Write("www/moved.php", "<?php header('Location: /x');");
    Tmp.Write("www/gone.php",
              "<?php http_response_code(404); header('X-Page: gone'); echo 'gone';");
    Tmp.Write("www/form.php",
              "<?php echo 'got ', $_POST['f'], ' ', strlen(file_get_contents('php://input'));");
    Tmp.Write("www/session.php",
              "<?php session_start(); echo session_id() === '' ? 'none' : 'started';");
    Tmp.Write("www/keys.php", "<?php $k = array_keys($_SERVER); sort($k); echo implode(',', $k);");
    const std::vector<std::string> requests = {
        "GET /hello.php?name=Ann HTTP/1.0\r\n\r\n",
        "GET /info.php HTTP/1.0\r\n\r\n",
        "GET /x.php/a/b HTTP/1.0\r\n\r\n",
        "GET /moved.php HTTP/1.0\r\n\r\n",
        "GET /gone.php HTTP/1.0\r\n\r\n",
        "POST /form.php HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 8\r\n\r\nf=posted",
        "GET /session.php HTTP/1.0\r\n\r\n",
    };
    const auto pages = [&] {
        std::vector<TPage> out;
        for (const auto& request : requests) {
            const HttpAnswer a = Ask(request);
            // The server frames every page, a child's and a worker's alike.
            EXPECT_EQ(HeaderValue(a, "Content-Length"), std::to_string(a.Body.size()))
                << request << a.Head;
            // PHP's own session cookie, beside the server's.
            const bool phpSession = a.Head.find("Set-Cookie: PHPSESSID=") != std::string::npos;
            out.push_back({std::to_string(a.Status), a.Body, phpSession ? "PHPSESSID" : "",
                           HeaderValue(a, "X-Page") + HeaderValue(a, "Location")});
        }
        return out;
    };
    const auto keys = [&] {
        std::set<std::string> out;
        std::string text = Ask("GET /keys.php HTTP/1.0\r\n\r\n").Body + ",";
        for (std::size_t at; (at = text.find(',')) != std::string::npos; text.erase(0, at + 1))
            if (at > 0) out.insert(text.substr(0, at));
        return out;
    };

    ::setenv("VESKARA_SERVER_ONLY", "leak", 1);
    ASSERT_TRUE(Activate(""));
    const std::vector<TPage> perRequest = pages();
    const std::set<std::string> perRequestKeys = keys();
    Deactivate();
    ASSERT_TRUE(Activate("PHP_WORKERS=2\r\n"));
    ASSERT_NE(Controller->PHPWorkerPool(), nullptr);
    const std::vector<TPage> pooled = pages();
    std::set<std::string> pooledKeys = keys();
    Deactivate();
    ::unsetenv("VESKARA_SERVER_ONLY");

    const std::vector<TPage> expected = {
        {"200", "Hello Ann", "", ""},        {"200", "/info.php", "", ""},
        {"200", "/x.php|/a/b", "", ""},      {"302", "", "", "/x"},
        {"404", "gone", "", "gone"},         {"200", "got posted 8", "", ""},
        {"200", "started", "PHPSESSID", ""},
    };
    EXPECT_EQ(perRequest, expected);
    EXPECT_EQ(pooled, expected);
    // php-cgi adds the FastCGI role and its own two settings to every request
    // it takes over FastCGI; nothing else differs, the server's environment
    // reaches neither.
    EXPECT_EQ(perRequestKeys.count("VESKARA_SERVER_ONLY"), 0u);
    EXPECT_EQ(pooledKeys.count("VESKARA_SERVER_ONLY"), 0u);
    for (const char* own : {"FCGI_ROLE", "PHP_FCGI_CHILDREN", "PHP_FCGI_MAX_REQUESTS"})
        EXPECT_EQ(pooledKeys.erase(own), 1u) << own;
    EXPECT_EQ(pooledKeys, perRequestKeys);
    EXPECT_GT(perRequestKeys.size(), 20u);
}

TEST_F(PhpFastCGIWire, PoolServesEditsFreshAndReplacesWorkersThatHangOrAreKilled) {
    Tmp.Write("www/page.php", "<?php echo 'one';");
    Tmp.Write("www/sleep.php", "<?php sleep(60); echo 'woke';");
    ASSERT_TRUE(Activate("PHP_WORKERS=1\r\n", 1500));
    TPhpWorkerPool& pool = *Controller->PHPWorkerPool();
    EXPECT_EQ(Ask("GET /page.php HTTP/1.0\r\n\r\n").Body, "one");
    Tmp.Write("www/page.php", "<?php echo 'two';");
    EXPECT_EQ(Ask("GET /page.php HTTP/1.0\r\n\r\n").Body, "two");

    const pid_t first = pool.WorkerPids()[0];
    const auto start = std::chrono::steady_clock::now();
    const HttpAnswer late = Ask("GET /sleep.php HTTP/1.0\r\n\r\n");
    EXPECT_EQ(late.Status, 500);
    EXPECT_EQ(late.Body, kTimeOutPage);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    const pid_t second = pool.WorkerPids()[0];
    EXPECT_NE(second, first);
    EXPECT_TRUE(Logged("replaced (ran past the time-out of 1500 ms)"));

    ASSERT_EQ(kill(second, SIGKILL), 0);
    // The pool reaps its workers, so the test looks for the zombie instead.
    for (int i = 0; i < 2000; ++i) {
        std::ifstream stat("/proc/" + std::to_string(second) + "/stat");
        std::string pid, name, state;
        if (!(stat >> pid >> name >> state) || state == "Z") break;
        usleep(1000);
    }
    EXPECT_EQ(Ask("GET /page.php HTTP/1.0\r\n\r\n").Body, "two");
    EXPECT_NE(pool.WorkerPids()[0], second);
    Deactivate();
}

TEST_F(PhpFastCGIWire, LargeOutputAndBodyPassThePoolWhole) {
    Tmp.Write("www/big.php",
              "<?php $n = strlen(file_get_contents('php://input')); "
              "for ($i = 0; $i < 4000; $i++) echo str_pad($i, 99, '.'), \"\\n\"; echo $n;");
    ASSERT_TRUE(Activate("PHP_WORKERS=1\r\n"));
    // Past this the body waits in a temporary file, as a CGI child's does.
    Controller->CGIRunner().ChangeSettings(
        [&](TCGIRunnerSettings& s) { s.OutputMemoryBound = 4096; });
    const std::string body(2 * 1024 * 1024, 'p');
    const HttpAnswer answer =
        Ask("POST /big.php HTTP/1.0\r\nContent-Type: text/plain\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Body.size(), 4000u * 100 + std::to_string(body.size()).size());
    EXPECT_EQ(answer.Body.substr(0, 100), "0" + std::string(98, '.') + "\n");
    EXPECT_EQ(answer.Body.substr(answer.Body.size() - 7), std::to_string(body.size()));

    // A body past the server's memory bound waits in its file and reaches the worker whole.
    Controller->HTTPServer().BodyMemoryBound = 1024;
    const HttpAnswer spooled =
        Ask("POST /big.php HTTP/1.0\r\nContent-Type: text/plain\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(spooled.Status, 200);
    EXPECT_EQ(spooled.Body.substr(spooled.Body.size() - 7), std::to_string(body.size()));
    Deactivate();
}

TEST_F(PhpFastCGIWire, AnEndlessWriterIsStoppedAtItsAnswersBoundWithAChildOrAWorker) {
    Tmp.Write("www/page.php", "<?php echo 'page';");
    Tmp.Write("www/endless.php",
              "<?php header('Content-Type: text/plain'); $b = str_repeat('x', 65536); "
              "for (;;) echo $b;");
    for (const std::string lines : {"PHP_WORKERS=1\r\n", ""}) {
        SCOPED_TRACE(lines.empty() ? "a child per request" : "the pool");
        Controller->HTTPServer().SpoolBound = 1 << 20;
        // Long enough that only a bound can end the writer.
        ASSERT_TRUE(Activate(lines, 120000));
        Controller->CGIRunner().ChangeSettings(
            [&](TCGIRunnerSettings& s) { s.OutputMemoryBound = 65536; });
        const auto start = std::chrono::steady_clock::now();
        const HttpAnswer answer = Ask("GET /endless.php HTTP/1.0\r\n\r\n");
        EXPECT_EQ(answer.Status, 500) << answer.Head;
        // A quarter of the server's bound is the most one answer may hold.
        EXPECT_NE(answer.Body.find("output was not kept: it wrote more than 262144 bytes"),
                  std::string::npos)
            << answer.Body;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        EXPECT_TRUE(Logged("262144 bytes, the most one answer may hold; answered 500"));
        EXPECT_EQ(Controller->HTTPServer().SpoolBudget()->InUse(), 0u);
        EXPECT_EQ(Ask("GET /page.php HTTP/1.0\r\n\r\n").Body, "page");
        Deactivate();
    }
}

TEST_F(PhpFastCGIWire, StopEndsEveryWorkerAndRemovesItsSockets) {
    ASSERT_TRUE(Activate("PHP_WORKERS=3\r\n"));
    const std::vector<pid_t> pids = Controller->PHPWorkerPool()->WorkerPids();
    const std::string folder = Controller->PHPWorkerPool()->SocketFolder();
    ASSERT_EQ(pids.size(), 3u);
    EXPECT_TRUE(fs::is_directory(folder));
    Deactivate();
    EXPECT_EQ(Controller->PHPWorkerPool(), nullptr);
    for (pid_t pid : pids) EXPECT_NE(kill(pid, 0), 0) << pid;
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(Logged("PHP worker pool started: 3 php-cgi worker(s)"));
    EXPECT_TRUE(Logged("PHP worker pool stopped"));
}

TEST_F(PhpFastCGIWire, APoolThatCannotStartFailsTheActivationWithItsReason) {
    Controller->ConfigPath =
        Tmp.Write("server.conf", "[CONFIG]\r\nPHP_EXE=/no/php-cgi\r\nPHP_WORKERS=2\r\n");
    Controller->FormShow();
    TActivationInput input;
    input.PortText = "0";
    input.RootText = Root;
    EXPECT_FALSE(Controller->acActivateExecute(true, input));
    EXPECT_FALSE(Controller->Active());
    EXPECT_TRUE(
        Logged("Exception EPhpWorkerPoolError in Activate. Error is:\"cannot start "
               "/no/php-cgi: No such file or directory\"."));

    EXPECT_FALSE(Activate("PHP_FASTCGI=nowhere\r\n"));
    EXPECT_TRUE(Logged("Exception EFastCGIAddressError in Activate."));
}

TEST_F(PhpFastCGIWire, PhpFpmAnswersThroughItsAddressAndItsGoneSocketIsA502) {
    const std::string fpm = "/usr/sbin/php-fpm8.2";
    if (access(fpm.c_str(), X_OK) != 0) GTEST_SKIP() << "php-fpm is not installed";
    const std::string socket = Tmp.Path() + "/fpm.sock";
    const std::string conf =
        Tmp.Write("fpm.conf", "[global]\nerror_log = " + Tmp.Path() +
                                  "/fpm.log\ndaemonize = no\n[test]\n"
                                  "listen = " +
                                  socket + "\npm = static\npm.max_children = 2\n");
    Tmp.Write("www/fpm.php",
              "<?php echo PHP_SAPI, ' ', $_GET['id'], ' ', $_SERVER['SCRIPT_NAME'];");
    const pid_t pid = fork();
    if (pid == 0) {
        execl(fpm.c_str(), fpm.c_str(), "-n", "-F", "-R", "-y", conf.c_str(), nullptr);
        _exit(127);
    }
    // php-fpm tells of its readiness only by its socket file.
    for (int i = 0; i < 2000 && !fs::exists(socket); ++i) usleep(5000);
    ASSERT_TRUE(fs::exists(socket));

    ASSERT_TRUE(Activate("PHP_FASTCGI=unix:" + socket + "\r\n"));
    EXPECT_EQ(Controller->PHPWorkerPool(), nullptr);
    EXPECT_EQ(Ask("GET /fpm.php?id=4 HTTP/1.0\r\n\r\n").Body, "fpm-fcgi 4 /fpm.php");
    EXPECT_EQ(Ask("GET /fpm.php?id=5 HTTP/1.0\r\n\r\n").Body, "fpm-fcgi 5 /fpm.php");

    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    const HttpAnswer gone = Ask("GET /fpm.php?id=6 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(gone.Status, 502);
    EXPECT_NE(gone.Body.find("the FastCGI server at unix:" + socket), std::string::npos)
        << gone.Body;
    EXPECT_TRUE(Logged("PHP request failed: the FastCGI server at unix:" + socket));
    Deactivate();
}
