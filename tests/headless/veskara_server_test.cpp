// veskara-server as a process: started in a folder of its own, asked over
// HTTP with curl, stopped with a signal.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cgi/php_scan_folder.h"
#include "dbgp_listener.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

constexpr int kTimeoutMs = 20000;

class TempFolder {
  public:
    TempFolder() {
        char pattern[] = "/tmp/veskara-headless-XXXXXX";
        const char* made = mkdtemp(pattern);
        FPath = made ? made : "";
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(FPath, ignored);
    }
    const std::string& Path() const { return FPath; }
    void Write(const std::string& relative, const std::string& bytes) const {
        const std::filesystem::path path = std::filesystem::path(FPath) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string Read(const std::string& relative) const {
        std::ifstream in(std::filesystem::path(FPath) / relative, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    std::string FPath;
};

// A child process with its standard output and error on pipes.
class Process {
  public:
    Process(const std::vector<std::string>& args, const std::string& folder) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        FPid = fork();
        if (FPid == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        FOut = out[0];
        FErr = err[0];
    }
    ~Process() {
        if (FPid > 0 && !FWaited) {
            kill(FPid, SIGKILL);
            Wait();
        }
        if (FOut >= 0) close(FOut);
        if (FErr >= 0) close(FErr);
    }

    // The next line of standard output, or false at its end or after the
    // time-out.
    bool ReadLine(std::string& line) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
        for (;;) {
            if (const std::size_t lf = FBuffer.find('\n'); lf != std::string::npos) {
                line = FBuffer.substr(0, lf);
                FBuffer.erase(0, lf + 1);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p = {FOut, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char chunk[4096];
            const ssize_t n = read(FOut, chunk, sizeof(chunk));
            if (n <= 0) return false;
            FBuffer.append(chunk, n);
        }
    }
    std::vector<std::string> RemainingLines() {
        std::vector<std::string> lines;
        for (std::string line; ReadLine(line);) lines.push_back(line);
        return lines;
    }
    std::string ReadAllOutput() { return FBuffer + ReadAll(FOut); }
    std::string ReadAllErrors() { return ReadAll(FErr); }
    void Signal(int sig) { kill(FPid, sig); }
    // The exit code, or -1 when it did not exit normally.
    int Wait() {
        int status = 0;
        while (waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
        }
        FWaited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    static std::string ReadAll(int fd) {
        std::string text;
        char chunk[4096];
        for (ssize_t n; (n = read(fd, chunk, sizeof(chunk))) > 0;) text.append(chunk, n);
        return text;
    }

    pid_t FPid = -1;
    int FOut = -1, FErr = -1;
    bool FWaited = false;
    std::string FBuffer;
};

std::string Curl(const std::string& url, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"/usr/bin/curl", "-s", "--max-time", "20"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url);
    Process curl(args, "");
    const std::string text = curl.ReadAllOutput();
    curl.Wait();
    return text;
}

// A working folder with a web root, a logs folder and settings of its own,
// so nothing depends on the server.conf beside the program.
class HeadlessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Folder.Write("www/hello.txt", "hello from a file");
        Folder.Write("www/hi.php", "<?php echo 'PHP says ', 6 * 7;");
        Folder.Write("logs/.keep", "");
        Folder.Write("server.conf", "[CONFIG]\r\nPHP_EXE=/usr/bin/php-cgi\r\nREQ_AUTH=0\r\n");
    }
    std::vector<std::string> Args(std::vector<std::string> more) const {
        std::vector<std::string> args = {VESKARA_SERVER_PROGRAM, "--config",
                                         Folder.Path() + "/server.conf"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // Reads the first line and returns the port it names, or 0.
    static int ListeningPort(Process& server) {
        std::string line;
        if (!server.ReadLine(line)) return 0;
        std::smatch m;
        static const std::regex kListening(
            R"(Listening for HTTP connections on 0\.0\.0\.0:([0-9]+)\.)");
        if (!std::regex_match(line, m, kListening)) {
            ADD_FAILURE() << "first line: " << line;
            return 0;
        }
        return std::stoi(m[1]);
    }

    TempFolder Folder;
};

}  // namespace

TEST_F(HeadlessTest, ServesFilesPhpAndSessionPageAndStopsOnSigterm) {
    Process server(Args({"--port", "0", "--root", "www"}), Folder.Path());
    const int port = ListeningPort(server);
    ASSERT_GT(port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    EXPECT_EQ(Curl(base + "/hello.txt"), "hello from a file");
    EXPECT_EQ(Curl(base + "/hi.php"), "PHP says 42");
    EXPECT_THAT(Curl(base + "/session"), HasSubstr("Session informations"));

    server.Signal(SIGTERM);
    const std::vector<std::string> lines = server.RemainingLines();
    EXPECT_EQ(server.Wait(), 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Stop listening.");
    // Each curl run came without a cookie, so each began a session of its own.
    int ended = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("Ending session ", 0) != 0) continue;
        ++ended;
        ASSERT_LT(i + 1, lines.size());
        EXPECT_THAT(lines[i + 1], StartsWith("Session duration was: "));
    }
    EXPECT_EQ(ended, 3);

    // The log file holds the same lines, each ended by CR LF.
    const std::string file = Folder.Read("logs/server.log");
    EXPECT_THAT(
        file,
        StartsWith("Listening for HTTP connections on 0.0.0.0:" + std::to_string(port) + ".\r\n"));
    EXPECT_THAT(file, HasSubstr("\r\nStop listening.\r\n"));
}

TEST_F(HeadlessTest, PhpWorkersOptionServesPhpFromThePoolAndLeavesNoWorkerBehind) {
    Process server(Args({"--port", "0", "--root", "www", "--php-workers", "2"}), Folder.Path());
    std::string first;
    ASSERT_TRUE(server.ReadLine(first));
    EXPECT_THAT(first, StartsWith("PHP worker pool started: 2 php-cgi worker(s), pid "));
    const std::string folder = first.substr(first.rfind(' ') + 1);
    const int port = ListeningPort(server);
    ASSERT_GT(port, 0);
    EXPECT_EQ(Curl("http://127.0.0.1:" + std::to_string(port) + "/hi.php"), "PHP says 42");
    server.Signal(SIGTERM);
    const std::vector<std::string> lines = server.RemainingLines();
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "PHP worker pool stopped"), lines.end());
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(HeadlessTest, WorkersEndWithAServerThatIsKilled) {
    Process server(Args({"--port", "0", "--root", "www", "--php-workers", "2"}), Folder.Path());
    std::string first;
    ASSERT_TRUE(server.ReadLine(first));
    std::smatch m;
    static const std::regex kStarted(
        R"(PHP worker pool started: .*, pid ([0-9]+), ([0-9]+), sockets in (.*))");
    ASSERT_TRUE(std::regex_match(first, m, kStarted)) << first;
    const std::vector<pid_t> workers = {std::stoi(m[1]), std::stoi(m[2])};
    const std::string folder = m[3];
    ASSERT_GT(ListeningPort(server), 0);

    server.Signal(SIGKILL);
    server.Wait();
    // The workers are no children of the test, so there is nothing to wait
    // on: their entries are looked at until they are gone or zombies.
    const auto running = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string id, name, state;
        return static_cast<bool>(stat >> id >> name >> state) && state != "Z";
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (pid_t pid : workers) {
        while (running(pid) && std::chrono::steady_clock::now() < deadline) usleep(10000);
        EXPECT_FALSE(running(pid)) << pid;
    }
    // A killed server cannot clear its socket folder; the next start makes its own.
    std::filesystem::remove_all(folder);
}

TEST_F(HeadlessTest, SigintStopsLikeSigterm) {
    Process server(Args({"--port", "0", "--root", "www"}), Folder.Path());
    ASSERT_GT(ListeningPort(server), 0);
    server.Signal(SIGINT);
    const std::vector<std::string> lines = server.RemainingLines();
    EXPECT_EQ(server.Wait(), 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Stop listening.");
}

TEST_F(HeadlessTest, AuthenticationFollowsReqAuth) {
    Folder.Write("server.conf",
                 "[CONFIG]\r\nREQ_AUTH=1\r\nAUTH_USER=ann\r\nAUTH_PASSWORD=opensesame\r\n");
    Process server(Args({"--port", "0", "--root", "www"}), Folder.Path());
    const int port = ListeningPort(server);
    ASSERT_GT(port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/hello.txt";
    EXPECT_EQ(Curl(url, {"-o", "/dev/null", "-w", "%{http_code}"}), "401");
    EXPECT_EQ(Curl(url, {"-u", "ann:opensesame"}), "hello from a file");
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
}

TEST_F(HeadlessTest, OptionsWinOverTheirKeysAndSwitchesTakeThreeForms) {
    Folder.Write("server.conf", "[CONFIG]\r\nREQ_AUTH=1\r\nAUTH_USER=ann\r\n");
    Process server(Args({"--port", "0", "--root", "www", "--req-auth=0", "--folder-redirect",
                         "--hide-private=1", "--application=0", "--auth-user=bob"}),
                   Folder.Path());
    const int port = ListeningPort(server);
    ASSERT_GT(port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/hello.txt";
    EXPECT_EQ(Curl(url, {}), "hello from a file");
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
}

TEST_F(HeadlessTest, MissingRootExitsOneWithNotFoundLine) {
    // Taken against the working folder as given, with no fallback to www.
    Process server(Args({"--port", "0", "--root", "nowhere"}), Folder.Path());
    const std::vector<std::string> lines = server.RemainingLines();
    EXPECT_EQ(server.Wait(), 1);
    EXPECT_EQ(lines, std::vector<std::string>{"Web root folder (" + Folder.Path() +
                                              "/nowhere) not found."});
}

TEST_F(HeadlessTest, WithoutALogsFolderItMakesOneAndSaysWhereItLogs) {
    std::filesystem::remove_all(Folder.Path() + "/logs");
    Process server(Args({"--port", "0", "--root", "www"}), Folder.Path());
    const int port = ListeningPort(server);
    ASSERT_GT(port, 0);
    std::string line;
    ASSERT_TRUE(server.ReadLine(line));
    EXPECT_EQ(line, "Logging to " + Folder.Path() + "/logs/server.log");
    EXPECT_EQ(Curl("http://127.0.0.1:" + std::to_string(port) + "/hello.txt"), "hello from a file");
    server.Signal(SIGTERM);
    server.RemainingLines();
    EXPECT_EQ(server.Wait(), 0);
    struct stat st {};
    ASSERT_EQ(stat((Folder.Path() + "/logs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_THAT(Folder.Read("logs/server.log"), HasSubstr("\r\nStop listening.\r\n"));
}

TEST_F(HeadlessTest, LogOptionNamesTheFileAndALogThatCannotBeWrittenEndsItCleanly) {
    std::filesystem::remove_all(Folder.Path() + "/logs");
    {
        Process server(Args({"--port", "0", "--root", "www", "--log", "mine.log"}), Folder.Path());
        ASSERT_GT(ListeningPort(server), 0);
        std::string line;
        ASSERT_TRUE(server.ReadLine(line));
        EXPECT_EQ(line, "Logging to " + Folder.Path() + "/mine.log");
        server.Signal(SIGTERM);
        server.RemainingLines();
        EXPECT_EQ(server.Wait(), 0);
        EXPECT_THAT(Folder.Read("mine.log"), StartsWith("Listening for HTTP connections"));
        // Named, the file is where the log goes: no logs folder is made.
        EXPECT_FALSE(std::filesystem::exists(Folder.Path() + "/logs"));
    }
    // With the worker pool's lines too, a log that cannot be written is
    // reported and the server exits, never aborting.
    for (const char* workers : {"0", "2"}) {
        SCOPED_TRACE(workers);
        Process server(Args({"--port", "0", "--root", "www", "--php-workers", workers, "--log",
                             "no-such-folder/server.log"}),
                       Folder.Path());
        server.RemainingLines();
        const std::string errors = server.ReadAllErrors();
        EXPECT_EQ(server.Wait(), 1);
        EXPECT_EQ(errors, "veskara-server: cannot write the log file " + Folder.Path() +
                              "/no-such-folder/server.log: Invalid filename\n");
    }
}

// A full disk under the running server: the answers stay the 500 with the
// error text, and standard error says once why the log is failing and once
// that it works again, however many lines were lost between.
TEST_F(HeadlessTest, AFailingLogIsToldOnStandardErrorOncePerEpisode) {
    Process server(Args({"--port", "0", "--root", "www", "--log", "mine.log"}), Folder.Path());
    const int port = ListeningPort(server);
    ASSERT_GT(port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/hello.txt";
    const std::string log = Folder.Path() + "/mine.log";
    ASSERT_EQ(Curl(url), "hello from a file");
    std::filesystem::remove(log);
    std::filesystem::create_symlink("/dev/full", log);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Curl(url), "Disk full");
    std::filesystem::remove(log);
    EXPECT_EQ(Curl(url), "hello from a file");
    server.Signal(SIGTERM);
    server.RemainingLines();
    const std::string errors = server.ReadAllErrors();
    EXPECT_EQ(server.Wait(), 0);
    const std::regex told(
        "veskara-server: The log file " + log +
        " is failing: No space left on device \\(since [^,]+, [0-9]+ lines? lost\\)\n"
        "veskara-server: The log file " +
        log + " works again \\([0-9]+ lines lost since [^)]+\\)\n");
    EXPECT_TRUE(std::regex_match(errors, told)) << errors;
}

TEST_F(HeadlessTest, HelpPrintsUsageAndBadArgumentsAreRefused) {
    {
        Process help(Args({"--help"}), Folder.Path());
        std::string first;
        ASSERT_TRUE(help.ReadLine(first));
        EXPECT_THAT(first,
                    StartsWith("Usage: veskara-server [--config FILE] [--port N] [--root DIR]"));
        EXPECT_EQ(help.Wait(), 0);
    }
    const std::vector<std::vector<std::string>> bad = {{"--port", "http"},
                                                       {"--port", "70000"},
                                                       {"--port"},
                                                       {"--verbose"},
                                                       {"--php-workers", "two"},
                                                       {"--php-workers", "-1"},
                                                       {"--php-fastcgi"},
                                                       {"--php-workers", "257"},
                                                       {"--script-timeout", "0"},
                                                       {"--script-timeout", "3601"},
                                                       {"--application=2"},
                                                       {"--php-fastcgi", "unix:relative.sock"},
                                                       {"--auth-password", "x"}};
    for (const auto& args : bad) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        Process run(Args(args), Folder.Path());
        EXPECT_THAT(run.ReadAllErrors(), HasSubstr("Usage: veskara-server"));
        EXPECT_EQ(run.Wait(), 2);
    }
    {
        // The message names the range the settings file and the dialog share.
        Process run(Args({"--php-workers", "300"}), Folder.Path());
        EXPECT_THAT(run.ReadAllErrors(),
                    StartsWith("veskara-server: --php-workers needs a whole number from 0 to "
                               "256, in digits, not \"300\"\n"));
        EXPECT_EQ(run.Wait(), 2);
    }
    {
        Process run(Args({"--php-fastcgi", "::1:9000"}), Folder.Path());
        EXPECT_THAT(run.ReadAllErrors(),
                    StartsWith("veskara-server: --php-fastcgi \"::1:9000\": an IPv6 host goes in "
                               "brackets: [::1]:PORT\n"));
        EXPECT_EQ(run.Wait(), 2);
    }
    Process missing({VESKARA_SERVER_PROGRAM, "--config", "absent.conf", "--port", "0"},
                    Folder.Path());
    EXPECT_EQ(missing.ReadAllErrors(), "veskara-server: cannot read the settings file " +
                                           Folder.Path() +
                                           "/absent.conf: No such file or directory\n");
    EXPECT_EQ(missing.Wait(), 1);
}

TEST_F(HeadlessTest, RequestsOptionAppendsOneJsonLinePerRequestToAPrivateFile) {
    Folder.Write("www/bad.php", "<?php\necho 'a'\necho 'b';\n");
    Process server(Args({"--port", "0", "--root", "www", "--requests", "requests.jsonl"}),
                   Folder.Path());
    const int port = ListeningPort(server);
    ASSERT_GT(port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(Curl(base + "/hello.txt"), "hello from a file");
    EXPECT_EQ(Curl(base + "/bad.php", {"-o", "/dev/null", "-w", "%{http_code}"}), "500");
    server.Signal(SIGTERM);
    server.RemainingLines();
    EXPECT_EQ(server.Wait(), 0);

    struct stat info {};
    ASSERT_EQ(::stat((Folder.Path() + "/requests.jsonl").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::istringstream lines(Folder.Read("requests.jsonl"));
    std::vector<std::string> found;
    for (std::string line; std::getline(lines, line);) found.push_back(line);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_THAT(found[0], HasSubstr("\"target\":\"/hello.txt\""));
    EXPECT_THAT(found[0], HasSubstr("\"cause\":\"none\""));
    EXPECT_THAT(found[1], HasSubstr("\"cause\":\"php-error\""));
    EXPECT_THAT(found[1], HasSubstr("\"line\":\"3\""));
}

TEST_F(HeadlessTest, WithoutTheRequestsOptionNothingIsRecorded) {
    Process server(Args({"--port", "0", "--root", "www"}), Folder.Path());
    ASSERT_GT(ListeningPort(server), 0);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(Folder.Path() + "/requests.jsonl"));
    Process refused(Args({"--port", "0", "--root", "www", "--requests", "/nonexistent/r.jsonl"}),
                    Folder.Path());
    EXPECT_THAT(refused.ReadAllErrors(), HasSubstr("Cannot create file /nonexistent/r.jsonl"));
    EXPECT_EQ(refused.Wait(), 1);
}

// Debian's php-xdebug enables Xdebug for every PHP; the server's own php-cgi
// never loads it, one per request and in the pool alike, and reads every
// other file of PHP's scan folder.
TEST_F(HeadlessTest, PhpRunsWithoutXdebugOnePerRequestAndInThePool) {
    Folder.Write("www/xd.php",
                 "<?php echo extension_loaded('xdebug') ? 'xdebug' : 'no xdebug', ' ', "
                 "extension_loaded('ctype') ? 'ctype' : 'no ctype';");
    for (const std::vector<std::string>& backEnd :
         {std::vector<std::string>{}, std::vector<std::string>{"--php-workers", "2"}}) {
        SCOPED_TRACE(backEnd.empty() ? "one per request" : "the pool");
        std::vector<std::string> args = {"--port", "0", "--root", "www"};
        args.insert(args.end(), backEnd.begin(), backEnd.end());
        Process server(Args(args), Folder.Path());
        std::string line;
        if (!backEnd.empty()) {
            ASSERT_TRUE(server.ReadLine(line));
        }
        const int port = ListeningPort(server);
        ASSERT_GT(port, 0);
        EXPECT_EQ(Curl("http://127.0.0.1:" + std::to_string(port) + "/xd.php"), "no xdebug ctype");
        server.Signal(SIGTERM);
        EXPECT_EQ(server.Wait(), 0);
    }
    // The mirror lives in the working folder, without Xdebug's file.
    ASSERT_TRUE(std::filesystem::is_directory(Folder.Path() + "/php-scan"));
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(Folder.Path() + "/php-scan"))
        EXPECT_EQ(entry.path().filename().string().find("xdebug"), std::string::npos)
            << entry.path();
}

// What the server logs before it listens, and the port it listens on (0
// when it never says).
int LinesUntilListening(Process& server, std::vector<std::string>& lines) {
    static const std::regex kListening(
        R"(Listening for HTTP connections on 0\.0\.0\.0:([0-9]+)\.)");
    for (std::string line; server.ReadLine(line);) {
        std::smatch m;
        if (std::regex_match(line, m, kListening)) return std::stoi(m[1]);
        lines.push_back(line);
    }
    return 0;
}

TEST_F(HeadlessTest, XdebugSendsTriggeredRequestsToTheDebuggerClientAndNoOthers) {
    const TPhpBuild build = AskPhpBuild("/usr/bin/php-cgi", kTimeoutMs);
    const std::string extension = build.ExtensionFolder + "/xdebug.so";
    if (!std::filesystem::exists(extension))
        GTEST_SKIP() << "php-xdebug is not installed: no " << extension;
    Folder.Write("www/d.php",
                 "<?php echo extension_loaded('xdebug') ? 'with' : 'without', "
                 "' xdebug';\n");
    const std::string script = std::filesystem::canonical(Folder.Path() + "/www/d.php").string();
    int round = 0;
    for (const std::vector<std::string>& backEnd :
         {std::vector<std::string>{}, std::vector<std::string>{"--php-workers", "2"}}) {
        SCOPED_TRACE(backEnd.empty() ? "one per request" : "the pool");
        DbgpListener client;
        const std::string requests = "requests-" + std::to_string(++round) + ".jsonl";
        std::vector<std::string> args = {"--port",
                                         "0",
                                         "--root",
                                         "www",
                                         "--xdebug",
                                         "--xdebug-port",
                                         std::to_string(client.Port()),
                                         "--requests",
                                         requests};
        args.insert(args.end(), backEnd.begin(), backEnd.end());
        Process server(Args(args), Folder.Path());
        std::vector<std::string> early;
        const int port = LinesUntilListening(server, early);
        ASSERT_GT(port, 0);
        ASSERT_FALSE(early.empty());
        EXPECT_EQ(early.front(),
                  "PHP requests from this machine with an Xdebug trigger run in a php-cgi of "
                  "their own with " +
                      extension + ", one at a time, debugger client at 127.0.0.1:" +
                      std::to_string(client.Port()));
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/d.php";

        EXPECT_EQ(Curl(url), "without xdebug");
        EXPECT_EQ(client.InitPackets().size(), 0u);
        EXPECT_EQ(Curl(url, {"-b", "XDEBUG_SESSION=veskara-test"}), "with xdebug");
        ASSERT_EQ(client.InitPackets().size(), 1u);
        const std::string init = client.InitPackets().front();
        std::cout << "debugger client got: " << init << "\n";
        EXPECT_THAT(init, HasSubstr("fileuri=\"file://" + script + "\""));
        EXPECT_THAT(init, HasSubstr("idekey=\"veskara-test\""));
        EXPECT_THAT(client.Answers().front(), HasSubstr("status=\"stopping\""));
        EXPECT_EQ(Curl(url + "?a=1"), "without xdebug");
        EXPECT_EQ(client.InitPackets().size(), 1u);

        server.Signal(SIGTERM);
        EXPECT_EQ(server.Wait(), 0);
        std::vector<bool> debugged;
        std::istringstream lines(Folder.Read(requests));
        for (std::string line; std::getline(lines, line);)
            debugged.push_back(nlohmann::json::parse(line).at("debugged").get<bool>());
        EXPECT_EQ(debugged, (std::vector<bool>{false, true, false}));
    }
}

TEST_F(HeadlessTest, XdebugWithoutThePackageSaysWhichPackageItNeeds) {
    // An interpreter built with no xdebug.so in its extension folder.
    Folder.Write("php-cgi", "#!/bin/sh\nprintf 'veskara-php-build\\n\\n/nonexistent\\n'\n");
    std::filesystem::permissions(Folder.Path() + "/php-cgi", std::filesystem::perms::owner_all);
    Folder.Write("server.conf",
                 "[CONFIG]\r\nPHP_EXE=" + Folder.Path() + "/php-cgi\r\nREQ_AUTH=0\r\n");
    Process server(Args({"--port", "0", "--root", "www", "--xdebug"}), Folder.Path());
    std::vector<std::string> early;
    ASSERT_GT(LinesUntilListening(server, early), 0);
    EXPECT_EQ(early,
              std::vector<std::string>{"XDEBUG=1: Needs the php-xdebug package (no xdebug.so "
                                       "for " +
                                       Folder.Path() + "/php-cgi): no request is debugged"});
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
}
