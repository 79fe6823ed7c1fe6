#include "server/compare_backend.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "engine/strings.h"
#include "live_server.h"
#include "raw_client.h"
#include "server/request_replay.h"
#include "server/server_controller.h"

namespace {

const std::string kPhp = "/usr/bin/php-cgi";

std::string FirstLine(const std::string& text) {
    return Trim(text.substr(0, text.find('\n')));
}

bool HasLine(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// A controller over a folder of its own whose page prints its process id
// and says so on standard error.
class CompareBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Folder.Write("www/pid.php",
                     "<?php error_log('answered by ' . getmypid()); echo getmypid(), \"\\n\";\n");
        Folder.Write("logs/.keep", "");
        Folder.Write("server.conf", "[CONFIG]\r\nPHP_EXE=" + kPhp + "\r\n");
        Controller.AddressLookup.ListInterfaces = [] { return std::vector<TInterfaceAddress>{}; };
        Controller.Log().SetLogFilePath(Folder.Path() + "/logs/server.log");
        Controller.FormShow();
    }
    bool Activate() {
        TActivationInput input;
        input.PortText = "0";
        input.RootText = Folder.Path() + "/www";
        return Controller.acActivateExecute(true, input);
    }
    // The plan of the request the page was first asked with.
    TReplayPlan FirstRequest() {
        Exchange(Controller.HTTPServer().Bindings[0].Port,
                 "GET /pid.php?x=1 HTTP/1.1\r\nHost: localhost\r\n\r\n");
        const auto records = Controller.Requests().Records();
        if (records.empty()) return {};
        return PlanReplay(*records.back());
    }

    TempFolder Folder;
    TServerController Controller{Folder.Path()};
};

}  // namespace

TEST(ComparePhpBackends, TheOthersAreOfferedTheFastCGIServerOnlyWhereOneIsConfigured) {
    using K = TPhpBackendKind;
    struct Case {
        const char* name;
        int workers;
        std::string running;     // PHP_FASTCGI the server runs with
        std::string configured;  // PHP_FASTCGI as the file says now
        std::vector<K> others;
    };
    const Case kCases[] = {
        {"one php-cgi per request", 0, "", "", {K::WorkerPool}},
        {"the pool", 4, "", "", {K::PerRequest}},
        {"the pool, FastCGI saved since", 4, "", "127.0.0.1:9000", {K::PerRequest, K::FastCGI}},
        {"the FastCGI server",
         0,
         "127.0.0.1:9000",
         "127.0.0.1:9000",
         {K::PerRequest, K::WorkerPool}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TServerSettings run;
        run.PHPWorkers = c.workers;
        run.PHPFastCGI = c.running;
        EXPECT_EQ(OtherPhpBackends(run, c.configured), c.others);
    }
}

TEST_F(CompareBackendTest, ThePoolBesideTheServerKeepsItsPidWhileEachRequestGetsAPhpCgiOfItsOwn) {
    if (access(kPhp.c_str(), X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    ASSERT_TRUE(Activate());
    ASSERT_EQ(Controller.RunningPhpBackend(), TPhpBackendKind::PerRequest);
    ASSERT_EQ(Controller.ComparePhpBackends(), std::vector{TPhpBackendKind::WorkerPool});
    const TReplayPlan plan = FirstRequest();
    ASSERT_TRUE(plan.Ready()) << plan.Refusal;

    const TReplayAnswer own1 = Controller.SendAgain(plan, TPhpBackendKind::PerRequest);
    const TReplayAnswer pool1 = Controller.SendAgain(plan, TPhpBackendKind::WorkerPool);
    const auto second = Controller.CompareBackend(TPhpBackendKind::WorkerPool);
    ASSERT_NE(second, nullptr);
    const TReplayAnswer own2 = Controller.SendAgain(plan, TPhpBackendKind::PerRequest);
    const TReplayAnswer pool2 = Controller.SendAgain(plan, TPhpBackendKind::WorkerPool);
    const std::string first =
        CompareAnswers("one php-cgi per request", own1, "the worker pool", pool1);
    const std::string again =
        CompareAnswers("one php-cgi per request", own2, "the worker pool", pool2);
    std::cout << first << again;

    for (const TReplayAnswer* a : {&own1, &own2, &pool1, &pool2}) {
        ASSERT_EQ(a->Error, "");
        EXPECT_EQ(a->Status, 200);
        // The script's standard error, from the record each server made.
        EXPECT_TRUE(HasLine(a->ErrorLines, "answered by " + FirstLine(a->Body))) << a->Body;
    }
    EXPECT_EQ(pool1.Body, pool2.Body);
    EXPECT_NE(own1.Body, own2.Body);
    EXPECT_NE(own1.Body, pool1.Body);
    EXPECT_NE(first.find("! " + FirstLine(own1.Body)), std::string::npos) << first;
    EXPECT_NE(first.find("| answered by " + FirstLine(pool1.Body)), std::string::npos) << first;

    // One second server for both compares; its requests stay out of the
    // user's list, where the two sent through the running server are.
    EXPECT_EQ(Controller.CompareBackend(TPhpBackendKind::WorkerPool), second);
    EXPECT_EQ(second->Requests().Count(), 2u);
    EXPECT_EQ(Controller.Requests().Count(), 3u);
    EXPECT_EQ(Controller.Requests().Find(own2.RecordId)->Target, "/pid.php?x=1");

    // It ends with the server.
    const int secondPort = second->Port();
    EXPECT_FALSE(Controller.acActivateExecute(false, {}));
    EXPECT_EQ(Controller.CompareBackend(TPhpBackendKind::WorkerPool), nullptr);
    EXPECT_EQ(Exchange(secondPort, "GET /pid.php HTTP/1.0\r\n\r\n"), "<no connection>");
    EXPECT_EQ(Controller.SendAgain(plan, TPhpBackendKind::WorkerPool).Error,
              "the server is not running");
}

TEST_F(CompareBackendTest, ABackEndThatCannotStartSaysSoAndTheNextCompareTriesAgain) {
    Folder.Write("server.conf", "[CONFIG]\r\nPHP_EXE=" + Folder.Path() + "/no-php-cgi\r\n");
    Controller.FormShow();
    ASSERT_TRUE(Activate());
    TRequestRecord record;
    record.Method = "GET";
    record.Target = "/pid.php";
    const TReplayPlan plan = PlanReplay(record);
    const TReplayAnswer answer = Controller.SendAgain(plan, TPhpBackendKind::WorkerPool);
    EXPECT_EQ(answer.Error.rfind("the worker pool could not be started: ", 0), 0u) << answer.Error;
    EXPECT_EQ(Controller.CompareBackend(TPhpBackendKind::WorkerPool), nullptr);
}

TEST_F(CompareBackendTest, BesideAFastCGIServerTheComparesGoToPhpCgiOfTheMachine) {
    const std::string fpm = "/usr/sbin/php-fpm8.2";
    if (access(fpm.c_str(), X_OK) != 0 || access(kPhp.c_str(), X_OK) != 0)
        GTEST_SKIP() << "php-fpm or php-cgi is not installed";
    const std::string socket = Folder.Path() + "/fpm.sock";
    const std::string conf =
        Folder.Write("fpm.conf", "[global]\nerror_log = " + Folder.Path() +
                                     "/fpm.log\ndaemonize = no\n[test]\nlisten = " + socket +
                                     "\npm = static\npm.max_children = 1\n");
    Folder.Write("www/sapi.php", "<?php echo PHP_SAPI, \"\\n\";");
    const pid_t pid = fork();
    if (pid == 0) {
        execl(fpm.c_str(), fpm.c_str(), "-n", "-F", "-R", "-y", conf.c_str(), nullptr);
        _exit(127);
    }
    // php-fpm tells of its readiness only by its socket file.
    for (int i = 0; i < 2000 && access(socket.c_str(), F_OK) != 0; ++i) usleep(5000);
    Folder.Write("server.conf",
                 "[CONFIG]\r\nPHP_EXE=" + kPhp + "\r\nPHP_FASTCGI=unix:" + socket + "\r\n");
    Controller.FormShow();
    const bool active = Activate();

    TRequestRecord record;
    record.Method = "GET";
    record.Target = "/sapi.php";
    record.RequestHeaders.Lines = {"Host: localhost"};
    const TReplayPlan plan = PlanReplay(record);
    const TReplayAnswer fastcgi = Controller.SendAgain(plan, TPhpBackendKind::FastCGI);
    const TReplayAnswer perRequest = Controller.SendAgain(plan, TPhpBackendKind::PerRequest);
    const std::vector<TPhpBackendKind> others = Controller.ComparePhpBackends();
    Controller.acActivateExecute(false, {});
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);

    ASSERT_TRUE(active);
    EXPECT_EQ(others, (std::vector{TPhpBackendKind::PerRequest, TPhpBackendKind::WorkerPool}));
    std::cout << CompareAnswers("the FastCGI server", fastcgi, "one php-cgi per request",
                                perRequest);
    EXPECT_EQ(fastcgi.Body, "fpm-fcgi\n");
    EXPECT_EQ(perRequest.Body, "cgi-fcgi\n");
}
