#include "server/server_controller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cgi/php_worker_pool.h"
#include "engine/base/exceptions.h"
#include "engine/platform/clock.h"
#include "engine/platform/port_holder.h"
#include "engine/platform/process_limits.h"
#include "engine/strings.h"
#include "live_server.h"
#include "raw_client.h"
#include "server/locale_date_time.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

namespace {

// Log lines and session line changes, in the order the log hands them over.
class ListSink : public TServerLogSink {
  public:
    void LogLineAdded(const std::string& line) override { Push(line); }
    void SessionLineAdded(const std::string& id) override { Push("+" + id); }
    void SessionLineRemoved(const std::string& id) override { Push("-" + id); }
    void SessionLinesCleared() override { Push("clear"); }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> guard(FLock);
        return FLines;
    }
    // Only the log lines, from index from on.
    std::vector<std::string> LogLines(std::size_t from = 0) const {
        std::vector<std::string> out;
        const auto all = Lines();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i] != "clear" && all[i][0] != '+' && all[i][0] != '-') out.push_back(all[i]);
        return out;
    }

    // Waits until the line has been handed over count times; a connection
    // thread logs its end after the client has read the answer.
    bool WaitForLine(const std::string& line, int count) {
        std::unique_lock<std::mutex> guard(FLock);
        return FChanged.wait_for(guard, std::chrono::seconds(30), [&] {
            return std::count(FLines.begin(), FLines.end(), line) >= count;
        });
    }

  private:
    void Push(const std::string& line) {
        std::lock_guard<std::mutex> guard(FLock);
        FLines.push_back(line);
        FChanged.notify_all();
    }
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::string> FLines;
};

TAddressLookup FixedLookup() {
    TAddressLookup lookup;
    lookup.ListInterfaces = [] { return std::vector<TInterfaceAddress>{}; };
    lookup.HostName = [](std::string& name) {
        name = "testhost";
        return true;
    };
    lookup.ResolveIPv4 = [](const std::string&) {
        return std::vector<std::string>{"192.168.1.5", "10.0.0.2"};
    };
    return lookup;
}

// A controller over a program folder of its own, with a web root, a logs
// folder and a sink.
class ControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Folder.Write("www/hello.txt", "hello");
        Folder.Write("logs/.keep", "");
        Controller.AddressLookup = FixedLookup();
        Controller.Log().SetLogFilePath(Folder.Path() + "/logs/server.log");
        Controller.Log().SetSink(&Sink);
    }
    void TearDown() override {
        Controller.HTTPServer().SetActive(false);
        Controller.Log().SetSink(nullptr);
        SetClockForTesting(nullptr);
    }
    TActivationInput Input(std::string port = "0") const {
        TActivationInput input;
        input.PortText = std::move(port);
        input.RootText = Folder.Path() + "/www";
        input.EnableLog = true;
        return input;
    }
    std::string LogFileText() const {
        std::ifstream in(Folder.Path() + "/logs/server.log", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    int BoundPort() { return Controller.HTTPServer().Bindings[0].Port; }

    TempFolder Folder;
    TServerController Controller{Folder.Path()};
    ListSink Sink;
};

// A listening socket on loopback that holds a port the system picked.
class PortHolder {
  public:
    PortHolder() {
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        ::listen(FFd, 1);
        socklen_t len = sizeof(addr);
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len);
        Port = ntohs(addr.sin_port);
    }
    ~PortHolder() { ::close(FFd); }
    int Port = 0;

  private:
    int FFd = -1;
};

bool CanConnect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

TEST_F(ControllerTest, ComponentsCarryTheWindowSettings) {
    TIdHTTPServer& server = Controller.HTTPServer();
    EXPECT_EQ(server.ServerSoftware, "Zelmar 1.03 beta");
    EXPECT_TRUE(server.SessionState());
    EXPECT_TRUE(server.AutoStartSession);
    EXPECT_EQ(server.SessionTimeOut, 1200000);
    TidCGIRunner& runner = Controller.CGIRunner();
    EXPECT_EQ(runner.Settings()->TimeOutMsg,
              "<html><body><h1><center>Process is terminated.</body></html>\r\n");
    EXPECT_EQ(runner.Settings()->ErrorMsg,
              "<html><body><h1><center>Internal Server Error</body></html>\r\n");
    EXPECT_EQ(runner.Settings()->ServerSoftware, server.ServerSoftware);
}

TEST_F(ControllerTest, ShowReadsServerConfIntoFieldsSettingsAndRunner) {
    const std::string root = Folder.Path() + "/www";
    Folder.Write("server.conf",
                 "[CONFIG]\r\nPHP_INI=/etc/php/custom\r\nPHP_EXE=/opt/php-cgi\r\n"
                 "PORT=0x1F90\r\nROOT=" +
                     root +
                     "\r\nAUTH_USER=ann\r\nAUTH_PASSWORD=s3cret\r\nREQ_AUTH=1\r\n"
                     "SERVER_ADMIN=ann@example.test\r\n");
    const TServerShowValues shown = Controller.FormShow();
    EXPECT_EQ(shown.StatusText, "Your IP -> 192.168.1.5");
    EXPECT_EQ(shown.PortText, "8080");
    EXPECT_EQ(shown.RootText, root);
    EXPECT_TRUE(shown.RequireAuthentication);
    EXPECT_EQ(shown.Caption, "inactive");
    EXPECT_EQ(Controller.Settings().PHPExePath, "/opt/php-cgi");
    EXPECT_EQ(Controller.Settings().RequiredUser, "ann");
    EXPECT_EQ(Controller.Settings().RequiredPassword, "s3cret");
    EXPECT_EQ(Controller.CGIRunner().Settings()->PHPIniPath, "/etc/php/custom");
    EXPECT_EQ(Controller.CGIRunner().Settings()->ServerAdmin, "ann@example.test");
    ASSERT_NE(Controller.RunSettings().MimeTable(), nullptr);

    // A root that is not there falls back to the program's www; the mime
    // table stays the one made first.
    TIdMimeTable* table = Controller.RunSettings().MimeTable();
    Folder.Write("server.conf", "[CONFIG]\r\nROOT=/no/such/folder\r\n");
    EXPECT_EQ(Controller.FormShow().RootText, Folder.Path() + "/www");
    EXPECT_EQ(Controller.RunSettings().MimeTable(), table);
}

TEST_F(ControllerTest, MissingRootClearsSwitchAndLogsOnlyOnceLoggingWasOn) {
    TActivationInput input = Input();
    input.RootText = Folder.Path() + "/missing";
    EXPECT_FALSE(Controller.acActivateExecute(true, input));
    EXPECT_FALSE(Controller.Active());
    EXPECT_EQ(Controller.Caption(), "inactive");
    EXPECT_TRUE(Sink.LogLines().empty());
    EXPECT_EQ(LogFileText(), "");

    ASSERT_TRUE(Controller.acActivateExecute(true, Input()));
    EXPECT_FALSE(Controller.acActivateExecute(false, Input()));
    const std::size_t mark = Sink.Lines().size();
    EXPECT_FALSE(Controller.acActivateExecute(true, input));
    EXPECT_FALSE(Controller.Active());
    EXPECT_THAT(Sink.LogLines(mark),
                ElementsAre("Web root folder (" + input.RootText + ") not found."));
}

TEST_F(ControllerTest, PortZeroLogsThePortTheSystemPickedAndServes) {
    ASSERT_TRUE(Controller.acActivateExecute(true, Input("0")));
    EXPECT_EQ(Controller.Caption(), "Active");
    const int port = BoundPort();
    ASSERT_GT(port, 0);
    EXPECT_THAT(Sink.LogLines(),
                ElementsAre(Format("Listening for HTTP connections on 0.0.0.0:%d.", port)));
    EXPECT_EQ(LogFileText(), Format("Listening for HTTP connections on 0.0.0.0:%d.\r\n", port));

    const HttpAnswer answer = ParseAnswer(Exchange(port, "GET /hello.txt HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Body, "hello");

    EXPECT_FALSE(Controller.acActivateExecute(false, Input()));
    EXPECT_EQ(Controller.Caption(), "inactive");
    EXPECT_EQ(Sink.LogLines().back(), "Stop listening.");
    EXPECT_FALSE(CanConnect(port));
}

// Said once when the server starts, and nothing changed by it.
TEST_F(ControllerTest, ARootHoldingAnApplicationIsNamedAtActivationUntilTheModeServesIt) {
    Folder.Write("www/index.php", "<?php echo 'app';");
    Controller.FormShow();
    ASSERT_TRUE(Controller.acActivateExecute(true, Input()));
    const std::vector<std::string> lines = Sink.LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], StartsWith("Listening for HTTP connections"));
    EXPECT_THAT(lines[1], HasSubstr("holds index.php and no index.html"));
    EXPECT_THAT(lines[1], HasSubstr("APPLICATION=1"));
    EXPECT_FALSE(Controller.HTTPServer().OtherMethodsToHandler);
    EXPECT_FALSE(Controller.acActivateExecute(false, Input()));

    Folder.Write("server.conf", "[CONFIG]\r\nAPPLICATION=1\r\nPHP_WORKERS=0\r\n");
    Controller.FormShow();
    const std::size_t mark = Sink.Lines().size();
    ASSERT_TRUE(Controller.acActivateExecute(true, Input()));
    EXPECT_THAT(Sink.LogLines(mark), ElementsAre(StartsWith("Listening for HTTP connections")));
    EXPECT_TRUE(Controller.HTTPServer().OtherMethodsToHandler);
}

// A mail folder that php.ini's and the shell's quoting cannot carry turns
// catching off for the run, and the log says so once, naming the folder.
TEST_F(ControllerTest, AMailFolderThatCannotBeQuotedIsNamedOnceInTheLog) {
    Folder.Write("server.conf", "[CONFIG]\r\nMAIL_CATCH=1\r\nPHP_WORKERS=0\r\n");
    Controller.SendmailProgram = "/usr/lib/veskara/veskara-sendmail";
    for (const std::string& bad : {std::string("it's"), std::string("a\"b"), std::string("$HOME"),
                                   std::string("back`tick"), std::string("line\nbreak")}) {
        Controller.MailFolder = Folder.Path() + "/" + bad + "/mail";
        Controller.FormShow();
        const std::size_t mark = Sink.Lines().size();
        ASSERT_TRUE(Controller.acActivateExecute(true, Input()));
        std::vector<std::string> said;
        for (const std::string& line : Sink.LogLines(mark))
            if (line.find("Mail is not caught") != std::string::npos) said.push_back(line);
        ASSERT_EQ(said.size(), 1u) << bad;
        EXPECT_THAT(said[0], HasSubstr("mail folder " + Folder.Path() + "/")) << said[0];
        EXPECT_FALSE(Controller.acActivateExecute(false, Input()));
    }
    // A folder with a blank is quoted and said nothing of; so is catching off.
    for (const char* conf : {"MAIL_CATCH=1", "MAIL_CATCH=0"}) {
        Folder.Write("server.conf", std::string("[CONFIG]\r\n") + conf + "\r\nPHP_WORKERS=0\r\n");
        Controller.MailFolder =
            Folder.Path() + (conf[11] == '1' ? "/work folder/mail" : "/it's/mail");
        Controller.FormShow();
        const std::size_t mark = Sink.Lines().size();
        ASSERT_TRUE(Controller.acActivateExecute(true, Input()));
        for (const std::string& line : Sink.LogLines(mark))
            EXPECT_EQ(line.find("Mail is not caught"), std::string::npos) << conf << line;
        EXPECT_FALSE(Controller.acActivateExecute(false, Input()));
    }
}

// Only the site in the mode takes other methods; the web root still refuses
// them as before, with the same lines.
TEST_F(ControllerTest, ASiteInTheApplicationModeLetsOtherMethodsThroughForItselfAlone) {
    Folder.Write("sites/shop/index.php", "<?php echo 'shop';");
    Folder.Write("sites/shop/style.css", "a{}");
    Folder.Write("server.conf", "[CONFIG]\r\nSITES=" + Folder.Path() + "/sites\r\n");
    Controller.FormShow();
    ASSERT_TRUE(Controller.acActivateExecute(true, Input()));
    EXPECT_TRUE(Controller.HTTPServer().OtherMethodsToHandler);
    const int port = BoundPort();
    const std::size_t mark = Sink.LogLines().size();
    const HttpAnswer root = ParseAnswer(Exchange(port, "PUT /hello.txt HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(root.Status, 501);
    const HttpAnswer site =
        ParseAnswer(Exchange(port, "OPTIONS /style.css HTTP/1.0\r\nHost: shop.localhost\r\n\r\n"));
    EXPECT_EQ(site.Status, 204);
    Controller.HTTPServer().SetActive(false);  // waits for the connection threads
    const std::vector<std::string> lines = Sink.LogLines(mark);
    const auto has = [&](const std::string& part) {
        for (const std::string& line : lines)
            if (line.find(part) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has("Command other: PUT")) << testing::PrintToString(lines);
    EXPECT_TRUE(has("Request \"PUT /hello.txt HTTP/1.0\" from 127.0.0.1:"));
    EXPECT_TRUE(has(" answered 501: Method not implemented."));
    EXPECT_TRUE(has("Command other: OPTIONS"));
    EXPECT_TRUE(has("Command OPTIONS /style.css received from"));
}

TEST_F(ControllerTest, TheApplicationModeRunsPhpInThePoolWithAMinuteAndItsRules) {
    if (access("/usr/bin/php-cgi", X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    TidCGIRunner& runner = Controller.CGIRunner();
    Controller.FormShow();
    EXPECT_EQ(runner.Settings()->TimeOutMs, 5000);
    EXPECT_FALSE(runner.Settings()->Application);

    Folder.Write("server.conf", "[CONFIG]\r\nPHP_EXE=/usr/bin/php-cgi\r\nAPPLICATION=1\r\n");
    Controller.FormShow();
    EXPECT_EQ(runner.Settings()->TimeOutMs, 60000);
    EXPECT_TRUE(runner.Settings()->Application);
    ASSERT_TRUE(Controller.acActivateExecute(true, Input()));
    ASSERT_NE(Controller.PHPWorkerPool(), nullptr);
    EXPECT_EQ(Controller.PHPWorkerPool()->WorkerPids().size(),
              std::min<std::size_t>(platform::UsableCpuCount(), 8));
    EXPECT_FALSE(Controller.acActivateExecute(false, Input()));

    // Keys of their own win over the mode's values.
    Folder.Write("server.conf",
                 "[CONFIG]\r\nPHP_EXE=/usr/bin/php-cgi\r\nAPPLICATION=1\r\nPHP_WORKERS=0\r\n"
                 "SCRIPT_TIMEOUT=7\r\n");
    Controller.FormShow();
    EXPECT_EQ(runner.Settings()->TimeOutMs, 7000);
    ASSERT_TRUE(Controller.acActivateExecute(true, Input()));
    EXPECT_EQ(Controller.PHPWorkerPool(), nullptr);
}

TEST_F(ControllerTest, HeldPortLogsBindErrorAndLeavesServerOff) {
    PortHolder holder;
    EXPECT_FALSE(Controller.acActivateExecute(true, Input(std::to_string(holder.Port))));
    EXPECT_FALSE(Controller.Active());
    EXPECT_EQ(Controller.Caption(), "inactive");
    EXPECT_THAT(Sink.LogLines(),
                ElementsAre("Exception EIdCouldNotBindSocket in Activate. Error is:\"Could not "
                            "bind socket. Address and port are already in use.\"."));
}

TEST_F(ControllerTest, PrivilegedPortWithoutRootLogsPermissionText) {
    // The child drops root, so the kernel refuses port 80 for real.
    chmod(Folder.Path().c_str(), 0755);
    chmod((Folder.Path() + "/logs").c_str(), 0777);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        int code = 1;
        {
            TServerController controller(Folder.Path());
            ListSink sink;
            controller.Log().SetLogFilePath(Folder.Path() + "/logs/child.log");
            controller.Log().SetSink(&sink);
            try {
                if (!controller.acActivateExecute(true, Input("80")) && !controller.Active())
                    code = 0;
            } catch (...) {
                code = 2;
            }
            for (const std::string& line : sink.LogLines()) {
                const std::string out = line + "\n";
                if (write(fds[1], out.data(), out.size()) < 0) code = 4;
            }
            controller.Log().SetSink(nullptr);
        }
        _exit(code);
    }
    close(fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, n);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text,
              "Exception EIdCouldNotBindSocket in Activate. Error is:\"Could not bind socket. "
              "Permission denied: ports below 1024 need root or the CAP_NET_BIND_SERVICE "
              "capability.\".\n");
}

TEST_F(ControllerTest, SwitchingOffEndsEachSessionWithItsDurationThenStopsListening) {
    ASSERT_TRUE(Controller.acActivateExecute(true, Input()));
    const int port = BoundPort();
    for (int i = 0; i < 2; ++i) {
        const HttpAnswer answer = ParseAnswer(Exchange(port, "GET /session HTTP/1.0\r\n\r\n"));
        ASSERT_EQ(answer.Status, 200);
        EXPECT_THAT(HeaderValue(answer, "Set-Cookie"), StartsWith("IDHTTPSESSIONID="));
    }
    ASSERT_TRUE(Sink.WaitForLine("User logged out", 2));
    EXPECT_EQ(Controller.Log().SessionLineCount(), 2u);
    const std::size_t mark = Sink.Lines().size();

    EXPECT_FALSE(Controller.acActivateExecute(false, Input()));
    const std::vector<std::string> lines = Sink.LogLines(mark);
    ASSERT_EQ(lines.size(), 5u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_THAT(lines[2 * i], StartsWith("Ending session "));
        EXPECT_THAT(lines[2 * i + 1], MatchesRegex("Session duration was: [0-9]+ seconds"));
    }
    EXPECT_NE(lines[0], lines[2]);
    EXPECT_EQ(lines[4], "Stop listening.");
    EXPECT_EQ(Controller.Log().SessionLineCount(), 0u);
}

TEST_F(ControllerTest, ConnectionsOtherCommandsAndSessionStartsAreLogged) {
    ASSERT_TRUE(Controller.acActivateExecute(true, Input()));
    const int port = BoundPort();
    Exchange(port, "OPTIONS /x HTTP/1.0\r\n\r\n");
    // The answer is read before the drain ends, and the connection's end is logged after it.
    ASSERT_TRUE(Sink.WaitForLine("User logged out", 1));
    Exchange(port, "GET /hello.txt HTTP/1.0\r\n\r\n");
    Controller.HTTPServer().SetActive(false);  // waits for the connection threads
    const std::vector<std::string> lines = Sink.LogLines();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[1], "User logged in");
    EXPECT_EQ(lines[2], "Command other: OPTIONS");
    // The server answers the method itself and says so once the answer is out.
    EXPECT_EQ(lines[3].rfind("Request \"OPTIONS /x HTTP/1.0\" from 127.0.0.1:", 0), 0u) << lines[3];
    EXPECT_NE(lines[3].find(" answered 501: Method not implemented."), std::string::npos);
    EXPECT_EQ(lines[4], "User logged out");
    bool started = false;
    for (const std::string& line : lines)
        if (line.rfind("Starting session ", 0) == 0) started = true;
    EXPECT_TRUE(started);
}

TEST_F(ControllerTest, RefusedRequestsLogTheirCommandLineFirstThenWhyTheyWereRefused) {
    struct RefusedCase {
        const char* name;
        std::string request;
        std::string command;  // empty: the line names no request we serve
        std::string answered;
    };
    const RefusedCase kCases[] = {
        {"post without a length", "POST /form%20a.php?x=1 HTTP/1.1\r\nHost: h\r\n\r\n",
         "Command POST /form a.php received from 127.0.0.1:", " answered 411: "},
        {"two lengths", "GET /a.txt HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
         "Command GET /a.txt received from 127.0.0.1:", " answered 400: "},
        {"no blank in the line", "GARBAGE\r\n\r\n", "", " answered 400: "},
    };
    ASSERT_TRUE(Controller.acActivateExecute(true, Input()));
    const int port = BoundPort();
    for (const RefusedCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = Sink.Lines();
        const std::size_t mark = before.size();
        const int ended =
            static_cast<int>(std::count(before.begin(), before.end(), "User logged out"));
        Exchange(port, c.request);
        ASSERT_TRUE(Sink.WaitForLine("User logged out", ended + 1));
        std::vector<std::string> lines = Sink.LogLines(mark);
        std::erase_if(lines, [](const std::string& line) {
            return line.rfind("Starting session ", 0) == 0 || line == "User logged in" ||
                   line == "User logged out";
        });
        ASSERT_EQ(lines.size(), c.command.empty() ? 1u : 2u);
        if (!c.command.empty()) {
            EXPECT_EQ(lines[0].rfind(c.command, 0), 0u) << lines[0];
        }
        const std::string firstLine = c.request.substr(0, c.request.find('\r'));
        EXPECT_EQ(lines.back().rfind("Request \"" + firstLine + "\" from 127.0.0.1:", 0), 0u)
            << lines.back();
        EXPECT_NE(lines.back().find(c.answered), std::string::npos) << lines.back();
    }
}

TEST_F(ControllerTest, AnAnswerCutForItsSlowReaderIsLoggedWithTheFloorAndTheClient) {
    Folder.Write("www/big.bin", std::string(8 << 20, 'b'));
    Controller.HTTPServer().AnswerMinimumRate = 1000000;
    Controller.HTTPServer().MinimumRateWindowMs = 300;
    Controller.HTTPServer().MinimumRateGraceMs = 100;
    ASSERT_TRUE(Controller.acActivateExecute(true, Input()));
    RawClient client(BoundPort());
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    ASSERT_EQ(::getsockname(client.Fd(), reinterpret_cast<sockaddr*>(&local), &length), 0);
    client.Send("GET /big.bin HTTP/1.0\r\n\r\n");
    // The client reads nothing until the server has given up.
    EXPECT_TRUE(Sink.WaitForLine("Answer to 127.0.0.1:" + std::to_string(ntohs(local.sin_port)) +
                                     " read slower than 1000000 bytes/s over 300 ms; connection "
                                     "closed.",
                                 1));
    EXPECT_LT(client.ReadAll().size(), std::size_t{8} << 20);
}

TEST_F(ControllerTest, ClosingASessionLineEndsThatSession) {
    ASSERT_TRUE(Controller.acActivateExecute(true, Input()));
    const HttpAnswer answer = ParseAnswer(Exchange(BoundPort(), "GET /session HTTP/1.0\r\n\r\n"));
    const std::string cookie = HeaderValue(answer, "Set-Cookie");
    const std::string key = cookie.substr(16, cookie.find(';') - 16);
    ASSERT_TRUE(Sink.WaitForLine("User logged out", 1));
    ASSERT_EQ(Controller.Log().SessionLineCount(), 1u);

    const std::size_t mark = Sink.Lines().size();
    Controller.CloseSession("no-such-session");
    EXPECT_EQ(Sink.Lines().size(), mark);
    Controller.CloseSession(key);
    const std::vector<std::string> lines = Sink.LogLines(mark);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], StartsWith("Ending session " + key + " at "));
    EXPECT_EQ(Sink.Lines().back(), "-" + key);
    EXPECT_EQ(Controller.Log().SessionLineCount(), 0u);
}

TEST_F(ControllerTest, SessionDurationIsInWholeSeconds) {
    struct Case {
        const char* name;
        TDateTime start, end;
        const char* duration;
    };
    const Case cases[] = {
        {"ninety and a fraction", EncodeDateTime(2024, 3, 9, 12, 0, 0),
         EncodeDateTime(2024, 3, 9, 12, 1, 30, 900), "Session duration was: 90 seconds"},
        {"a day and an hour", EncodeDateTime(2024, 3, 9, 12, 0, 0),
         EncodeDateTime(2024, 3, 10, 13, 0, 0), "Session duration was: 90000 seconds"},
    };
    Controller.Log().LogEnabled = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIdHTTPSession session(nullptr, "127.0.0.1", "Key1");
        SetClockForTesting([&] { return c.start; });
        const std::size_t mark = Sink.Lines().size();
        Controller.HTTPServerSessionStart(session);
        EXPECT_EQ(session.SessionValues.Values("StartTime"), LocaleDateTimeText(c.start));
        SetClockForTesting([&] { return c.end; });
        Controller.HTTPServerSessionEnd(session);
        EXPECT_THAT(Sink.Lines(),
                    testing::IsSupersetOf({"Starting session Key1 at " + LocaleTimeText(c.start),
                                           std::string("+Key1"),
                                           "Ending session Key1 at " + LocaleTimeText(c.end),
                                           std::string(c.duration), std::string("-Key1")}));
        EXPECT_EQ(Sink.Lines().size(), mark + 5);
    }
}

TEST_F(ControllerTest, UnreadableStartTimeCountsZeroAndStillRemovesTheLine) {
    struct Case {
        const char* name;
        bool remove;
        const char* value;
    };
    const Case cases[] = {
        {"missing", true, ""},
        {"not a date", false, "yesterday at noon"},
        {"trailing text", false, "03/09/24 12:00:00 and more"},
        {"no such day", false, "02/30/24 12:00:00"},
    };
    Controller.Log().LogEnabled = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIdHTTPSession session(nullptr, "127.0.0.1", "Key2");
        Controller.HTTPServerSessionStart(session);
        if (c.remove)
            session.SessionValues.Delete(session.SessionValues.IndexOfName("StartTime"));
        else
            session.SessionValues.SetValue("StartTime", c.value);
        const std::size_t mark = Sink.Lines().size();
        Controller.HTTPServerSessionEnd(session);
        const std::vector<std::string> lines = Sink.Lines();
        ASSERT_EQ(lines.size(), mark + 3);
        EXPECT_EQ(lines[mark + 1], "Session duration was: 0 seconds");
        EXPECT_EQ(lines[mark + 2], "-Key2");
    }
}

TEST_F(ControllerTest, SessionEndWithFailingLogFileReturnsAndRemovesTheLine) {
    Controller.Log().LogEnabled = true;
    TIdHTTPSession session(nullptr, "127.0.0.1", "Key3");
    Controller.HTTPServerSessionStart(session);
    Controller.Log().SetLogFilePath(Folder.Path() + "/gone/server.log");
    Controller.HTTPServerSessionEnd(session);
    EXPECT_EQ(Controller.Log().SessionLineCount(), 0u);
    EXPECT_EQ(Sink.Lines().back(), "-Key3");
}

TEST_F(ControllerTest, LoggingWithoutLogsFolderFailsActivationAndStopsTheServer) {
    Controller.Log().SetLogFilePath(Folder.Path() + "/nologs/server.log");
    try {
        Controller.acActivateExecute(true, Input());
        ADD_FAILURE() << "the failing log file let the activation pass";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "Invalid filename");
    }
    EXPECT_FALSE(Controller.Active());
    EXPECT_EQ(Controller.Caption(), "inactive");
    const int port = BoundPort();
    const std::vector<std::string> lines = Sink.LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], Format("Listening for HTTP connections on 0.0.0.0:%d.", port));
    EXPECT_EQ(lines[1], "Exception EInOutError in Activate. Error is:\"Invalid filename\".");
    EXPECT_FALSE(CanConnect(port));

    // The switch can be used again once the folder is there.
    Folder.Write("nologs/.keep", "");
    EXPECT_TRUE(Controller.acActivateExecute(true, Input()));
}

TEST_F(ControllerTest, SwitchingOffAfterRootWasRemovedStillStops) {
    Folder.Write("other/a.txt", "a");
    TActivationInput input = Input();
    input.RootText = Folder.Path() + "/other";
    ASSERT_TRUE(Controller.acActivateExecute(true, input));
    std::filesystem::remove_all(input.RootText);
    EXPECT_FALSE(Controller.acActivateExecute(false, input));
    EXPECT_FALSE(Controller.Active());
    EXPECT_EQ(Sink.LogLines().back(), "Stop listening.");
}

// The log file turns into a folder, or lies on a full disk, while the server
// runs: every request is still answered (the dispatcher's own line fails it
// with the error text, the connect, session and disconnect lines fail
// silently), the controller says at once why the log is failing, and once the
// log can be written again the answers are whole again and the episode ends.
TEST_F(ControllerTest, RequestsAreAnsweredWhileTheLogFileCannotBeWrittenAndAfter) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> breakFile;
        const char* answer;
        const char* reason;
    };
    const Case cases[] = {
        {"a folder in its place", [](const std::string& f) { fs::create_directory(f); },
         "I/O error 21", "Is a directory"},
        {"a full disk", [](const std::string& f) { fs::create_symlink("/dev/full", f); },
         "Disk full", "No space left on device"},
    };
    ASSERT_TRUE(Controller.acActivateExecute(true, Input()));
    const int port = BoundPort();
    const std::string logFile = Folder.Path() + "/logs/server.log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Controller.LogFileState().Failing);
        fs::remove(logFile);
        c.breakFile(logFile);
        for (int i = 0; i < 3; ++i) {
            const HttpAnswer answer =
                ParseAnswer(Exchange(port, "GET /hello.txt HTTP/1.0\r\n\r\n"));
            EXPECT_EQ(answer.Status, 500);
            EXPECT_EQ(answer.Body, c.answer);
            const TLogFileState state = Controller.LogFileState();
            EXPECT_TRUE(state.Failing);
            EXPECT_EQ(state.Reason, c.reason);
            EXPECT_GE(state.LinesLost, static_cast<uint64_t>(i + 1));
        }
        EXPECT_THAT(LogFileStateText(Controller.LogFileState()),
                    HasSubstr(logFile + " is failing: " + c.reason + " (since "));
        fs::remove(logFile);
        const HttpAnswer answer = ParseAnswer(Exchange(port, "GET /hello.txt HTTP/1.0\r\n\r\n"));
        EXPECT_EQ(answer.Status, 200);
        EXPECT_EQ(answer.Body, "hello");
        EXPECT_FALSE(Controller.LogFileState().Failing);
    }
    Controller.HTTPServer().SetActive(false);  // waits for the connection threads
    EXPECT_THAT(LogFileText(), HasSubstr("User logged out\r\n"));
}

// A cookieless flood cannot push out a session somebody uses: with the list
// full, the new session ends a never-used one, whose end lines are logged.
TEST_F(ControllerTest, AFullSessionListEndsANeverUsedSessionWithItsEndLines) {
    Controller.HTTPServer().SessionRegistry().MaxSessions = 2;
    ASSERT_TRUE(Controller.acActivateExecute(true, Input()));
    const int port = BoundPort();
    auto get = [&](const std::string& cookie) {
        const std::string header =
            cookie.empty() ? "" : "Cookie: IDHTTPSESSIONID=" + cookie + "\r\n";
        return ParseAnswer(Exchange(port, "GET /hello.txt HTTP/1.0\r\n" + header + "\r\n"));
    };
    auto key = [](const HttpAnswer& answer) {
        const std::string value = HeaderValue(answer, "Set-Cookie");
        return value.substr(value.find('=') + 1, 15);
    };
    const std::string used = key(get(""));
    EXPECT_EQ(HeaderValue(get(used), "Set-Cookie"), "");
    const std::string unused = key(get(""));
    const std::string third = key(get(""));
    EXPECT_NE(third, unused);
    EXPECT_EQ(HeaderValue(get(used), "Set-Cookie"), "") << "the used session was ended";
    EXPECT_NE(HeaderValue(get(unused), "Set-Cookie"), "") << "the never-used one is still open";

    Controller.HTTPServer().SetActive(false);
    const std::vector<std::string> lines = Sink.LogLines();
    const auto ending = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.rfind("Ending session " + unused + " at ", 0) == 0;
    });
    ASSERT_NE(ending, lines.end());
    ASSERT_NE(ending + 1, lines.end());
    EXPECT_EQ(*(ending + 1), "Session duration was: 0 seconds");
    // The third session's start line comes first: room is made as it enters the list.
    const auto thirdStart = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.rfind("Starting session " + third, 0) == 0;
    });
    EXPECT_LT(thirdStart, ending);
}

namespace {

// A port free on every IPv4 and IPv6 address at this moment, for bindings
// that must share one (port 0 would give each its own).
int FreeDualStackPort() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
    sockaddr_in6 addr = {};
    addr.sin6_family = AF_INET6;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin6_port);
}

// The answer to GET /hello.txt on that address, or "" when it cannot connect.
std::string BodyFrom(const char* ip, int port) {
    RawClient client(port, ip);
    if (!client.Connected()) return "";
    client.Send("GET /hello.txt HTTP/1.0\r\n\r\n");
    return ParseAnswer(client.ReadAll()).Body;
}

// The machine's first IPv4 address that is not a loopback one, or "".
std::string FirstOutwardAddress() {
    for (const TInterfaceAddress& a : ListInterfaceAddresses())
        if (a.Active && !a.IPv4.empty() && a.IPv4.rfind("127.", 0) != 0) return a.IPv4;
    return "";
}

}  // namespace

TEST_F(ControllerTest, ListenLocalServesThisMachineAloneOnBothLoopbacks) {
    Folder.Write("server.conf", "[CONFIG]\r\nLISTEN=local\r\n");
    Controller.FormShow();
    const int port = FreeDualStackPort();
    const std::string p = std::to_string(port);
    ASSERT_TRUE(Controller.acActivateExecute(true, Input(p)));
    EXPECT_THAT(Sink.LogLines(),
                ElementsAre("Listening for HTTP connections on 127.0.0.1:" + p + ".",
                            "Listening for HTTP connections on [::1]:" + p + "."));
    EXPECT_EQ(Controller.ListeningText(), "127.0.0.1:" + p + ", [::1]:" + p);
    EXPECT_EQ(BodyFrom("127.0.0.1", port), "hello");
    EXPECT_EQ(BodyFrom("::1", port), "hello");
    EXPECT_EQ(BodyFrom("127.0.0.2", port), "");
    const std::string outward = FirstOutwardAddress();
    if (!outward.empty()) {
        SCOPED_TRACE(outward);
        EXPECT_FALSE(RawClient(port, outward.c_str()).Connected());
    }
}

TEST_F(ControllerTest, ListenOnALiteralAnswersThereAndNowhereElse) {
    Folder.Write("server.conf", "[CONFIG]\r\nLISTEN=127.0.0.2\r\n");
    Controller.FormShow();
    const int port = FreeDualStackPort();
    ASSERT_TRUE(Controller.acActivateExecute(true, Input(std::to_string(port))));
    EXPECT_EQ(BodyFrom("127.0.0.2", port), "hello");
    EXPECT_FALSE(RawClient(port, "127.0.0.1").Connected());
    EXPECT_FALSE(RawClient(port, "::1").Connected());
}

TEST_F(ControllerTest, ListenAll6AnswersOnIPv4AndIPv6) {
    Folder.Write("server.conf", "[CONFIG]\r\nLISTEN=all6\r\n");
    Controller.FormShow();
    const int port = FreeDualStackPort();
    const std::string p = std::to_string(port);
    ASSERT_TRUE(Controller.acActivateExecute(true, Input(p)));
    EXPECT_THAT(Sink.LogLines(), ElementsAre("Listening for HTTP connections on 0.0.0.0:" + p + ".",
                                             "Listening for HTTP connections on [::]:" + p + "."));
    EXPECT_EQ(BodyFrom("::1", port), "hello");
    EXPECT_EQ(BodyFrom("127.0.0.1", port), "hello");
}

TEST_F(ControllerTest, ListenLeavesOutAnAddressTheMachineLacksAndSaysSo) {
    // 198.51.100.0/24 is set aside for documentation; no machine has it.
    Folder.Write("server.conf", "[CONFIG]\r\nLISTEN=198.51.100.7, 127.0.0.1\r\n");
    Controller.FormShow();
    const int port = FreeDualStackPort();
    const std::string p = std::to_string(port);
    ASSERT_TRUE(Controller.acActivateExecute(true, Input(p)));
    EXPECT_THAT(
        Sink.LogLines(),
        ElementsAre("Not listening on 198.51.100.7:" + p + ": Cannot assign requested address.",
                    "Listening for HTTP connections on 127.0.0.1:" + p + "."));
    EXPECT_EQ(BodyFrom("127.0.0.1", port), "hello");
}

TEST_F(ControllerTest, AFailedBindingNamesItsAddressAndUndoesTheOthers) {
    PortHolder holder;  // holds 127.0.0.1 alone
    const std::string p = std::to_string(holder.Port);
    Folder.Write("server.conf", "[CONFIG]\r\nLISTEN=::1 127.0.0.1\r\n");
    Controller.FormShow();
    EXPECT_FALSE(Controller.acActivateExecute(true, Input(p)));
    EXPECT_FALSE(Controller.Active());
    EXPECT_EQ(Controller.FailureText(),
              "Exception EIdCouldNotBindSocket in Activate. Error is:\"Could not bind socket. "
              "Address and port are already in use. (127.0.0.1:" +
                  p + ")\".");
    EXPECT_FALSE(RawClient(holder.Port, "::1").Connected());
    EXPECT_EQ(Controller.ListeningText(), "");
}

TEST_F(ControllerTest, AListenValueOfNoFormFailsTheActivationSayingWhy) {
    Folder.Write("server.conf", "[CONFIG]\r\nLISTEN=localhost\r\n");
    Controller.FormShow();
    EXPECT_FALSE(Controller.acActivateExecute(true, Input()));
    EXPECT_FALSE(Controller.Active());
    EXPECT_THAT(
        Controller.FailureText(),
        StartsWith("Exception EConvertError in Activate. Error is:\"LISTEN \"localhost\": "));
}

TEST(BindFailureReasonTest, SaysWhatHappenedAndWhatToDo) {
    TPortHolder php;
    php.Found = true;
    php.Pid = 1234;
    php.Name = "php";
    TPortHolder hidden;
    hidden.Found = true;
    struct Case {
        int port;
        int error;
        TPortHolder holder;
        std::string reason;
    };
    const Case kCases[] = {
        {8080, EADDRINUSE, php,
         "Port 8080 is in use by another program (php, process 1234): choose another port or "
         "stop it."},
        {8080, EADDRINUSE, hidden,
         "Port 8080 is in use by another program (of another user): choose another port or "
         "stop "
         "it."},
        {8080, EADDRINUSE, TPortHolder{},
         "Port 8080 is in use by another program: choose another port or stop it."},
        {99999, EINVAL, TPortHolder{},
         "Port 99999 is no port number: choose one from 1 to 65535 in Config Server."},
        {8080, EINVAL, TPortHolder{}, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(BindFailureReason(c.port, c.error, c.holder), c.reason);
    }
    EXPECT_TRUE(BindFailureReason(80, EACCES, TPortHolder{})
                    .starts_with("Port 80 is kept for the system's services: choose a port from "));
}

namespace {

TEST_F(ControllerTest, HttpsListensBesideHttpWithTheAuthoritysCertificateMadeAtFirstUse) {
    // Both ports are found while both are held: a plain port left to the
    // system could be given the HTTPS port that was just let go.
    int http = 0, https = 0;
    {
        const PortHolder first, second;
        http = first.Port;
        https = second.Port;
    }
    Folder.Write("server.conf", "[CONFIG]\r\nHTTPS_PORT=" + std::to_string(https) + "\r\n");
    Controller.TlsFolder = Folder.Path() + "/tls";
    Controller.FormShow();
    ASSERT_TRUE(Controller.acActivateExecute(true, Input(std::to_string(http))))
        << Controller.FailureText();
    const std::vector<std::string> lines = Sink.LogLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_THAT(lines[0], HasSubstr("Made the local certificate authority"));
    EXPECT_THAT(lines[1], HasSubstr("Made the server certificate for localhost"));
    EXPECT_THAT(lines[2], StartsWith("Listening for HTTP connections on 0.0.0.0:"));
    EXPECT_EQ(lines[3],
              "Listening for HTTPS connections on 0.0.0.0:" + std::to_string(https) + ".");
    EXPECT_EQ(Controller.AuthorityCertificatePath(), Folder.Path() + "/tls/authority.crt");
    EXPECT_TRUE(CanConnect(https));
    EXPECT_FALSE(Controller.acActivateExecute(false, Input()));
    // Switched on again: nothing is made anew.
    const std::size_t mark = Sink.Lines().size();
    ASSERT_TRUE(Controller.acActivateExecute(true, Input(std::to_string(http))));
    EXPECT_THAT(Sink.LogLines(mark)[0], StartsWith("Listening for HTTP connections"));
}

TEST_F(ControllerTest, HttpsRefusesThePlainPortAndAKeyFolderInsideTheWebRoot) {
    const PortHolder held;
    Folder.Write("server.conf", "[CONFIG]\r\nHTTPS_PORT=" + std::to_string(held.Port) + "\r\n");
    Controller.TlsFolder = Folder.Path() + "/tls";
    Controller.FormShow();
    EXPECT_FALSE(Controller.acActivateExecute(true, Input(std::to_string(held.Port))));
    EXPECT_THAT(Controller.FailureText(), HasSubstr("is PORT too"));

    Folder.Write("server.conf", "[CONFIG]\r\nHTTPS_PORT=1\r\n");
    Controller.TlsFolder = Folder.Path() + "/www/tls";
    Controller.FormShow();
    EXPECT_FALSE(Controller.acActivateExecute(true, Input("0")));
    EXPECT_THAT(Controller.FailureText(), HasSubstr("lies in the served folder"));
    EXPECT_FALSE(Controller.Active());
}

}  // namespace
