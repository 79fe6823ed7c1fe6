// The debugger on demand: a PHP request from this machine that carries an
// Xdebug trigger runs in a php-cgi with Xdebug that reaches the debugger
// client; every other request runs as before. Needs Debian's php-xdebug.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <thread>

#include "cgi/php_scan_folder.h"
#include "dbgp_listener.h"
#include "live_server.h"
#include "raw_client.h"

namespace {

constexpr const char* kPhp = "/usr/bin/php-cgi";
constexpr const char* kPage = "<?php $a = 1;\necho 'debug page ', $a + 1;\n";

class PhpDebuggerWire : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access(kPhp, X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
        const TPhpBuild build = AskPhpBuild(kPhp, 20000);
        Extension = build.ExtensionFolder + "/xdebug.so";
        if (!std::filesystem::exists(Extension))
            GTEST_SKIP() << "php-xdebug is not installed: no " << Extension;
        Tmp.Write("www/d.php", kPage);
        std::filesystem::create_directories(Tmp.Path() + "/logs");
        Server = std::make_unique<LiveServer>(Tmp.Path() + "/www", Tmp.Path() + "/logs");
        Scan = std::make_shared<TPhpScanFolder>(Tmp.Path() + "/php-scan", std::nullopt);
        Server->Runner.ChangeSettings([&](TCGIRunnerSettings& s) {
            s.ScanFolder = Scan;
            s.XdebugExtension = Extension;
            s.XdebugClientPort = Client.Port();
        });
        Server->Start();
    }
    std::string Get(const std::string& target, const std::string& headers = "") {
        return Exchange(Server->Port(), "GET " + target + " HTTP/1.0\r\n" + headers + "\r\n");
    }

    std::string Extension;
    TempFolder Tmp;
    DbgpListener Client;
    std::shared_ptr<TPhpScanFolder> Scan;
    std::unique_ptr<LiveServer> Server;
};

TEST_F(PhpDebuggerWire, OnlyATriggerFromThisMachineReachesTheDebuggerClient) {
    struct Case {
        const char* name;
        std::string target, headers;
        bool debugged;
    };
    const Case cases[] = {
        {"no trigger", "/d.php", "", false},
        {"XDEBUG_SESSION cookie", "/d.php", "Cookie: a=1; XDEBUG_SESSION=ide\r\n", true},
        {"XDEBUG_TRIGGER cookie", "/d.php", "Cookie: XDEBUG_TRIGGER=1\r\n", true},
        {"XDEBUG_SESSION_START in the query", "/d.php?x=1&XDEBUG_SESSION_START=ide", "", true},
        {"XDEBUG_TRIGGER in the query", "/d.php?XDEBUG_TRIGGER", "", true},
        {"a name that only begins like one", "/d.php", "Cookie: XDEBUG_SESSIONS=1\r\n", false},
        {"a trigger as a value", "/d.php?q=XDEBUG_TRIGGER", "", false},
        {"a query trigger sent as a cookie", "/d.php", "Cookie: XDEBUG_SESSION_START=1\r\n", false},
    };
    std::size_t sessions = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpAnswer answer = ParseAnswer(Get(c.target, c.headers));
        EXPECT_EQ(answer.Status, 200);
        EXPECT_EQ(answer.Body, "debug page 2");
        if (c.debugged) ++sessions;
        // A debugged request has ended only once its debugger let it go, so
        // the listener has seen it by now, and an undebugged one never comes.
        EXPECT_EQ(Client.InitPackets().size(), sessions);
    }
    const auto inits = Client.InitPackets();
    ASSERT_FALSE(inits.empty());
    std::cout << "init packet: " << inits.front() << "\n";
    std::cout << "after run -i 1: " << Client.Answers().front() << "\n";
    const std::string script = std::filesystem::canonical(Tmp.Path() + "/www/d.php").string();
    for (const std::string& init : inits) {
        EXPECT_NE(init.find("<init "), std::string::npos) << init;
        EXPECT_NE(init.find("fileuri=\"file://" + script + "\""), std::string::npos) << init;
    }
    for (const std::string& answer : Client.Answers())
        EXPECT_NE(answer.find("transaction_id=\"1\""), std::string::npos) << answer;

    // Without the extension set nothing is debugged, trigger or not.
    Server->Runner.ChangeSettings([](TCGIRunnerSettings& s) { s.XdebugExtension.clear(); });
    EXPECT_EQ(ParseAnswer(Get("/d.php", "Cookie: XDEBUG_SESSION=ide\r\n")).Body, "debug page 2");
    EXPECT_EQ(Client.InitPackets().size(), sessions);
}

TEST_F(PhpDebuggerWire, ASecondDebuggedRequestGets503NamingTheFirstWhichOutlivesTheTimeOut) {
    Server->Runner.ChangeSettings([](TCGIRunnerSettings& s) {
        s.TimeOutMs = 300;
        s.QueueWaitMs = 300;
    });
    Client.Hold(true);
    std::string first;
    std::thread held([&] { first = Get("/d.php", "Cookie: XDEBUG_SESSION=ide\r\n"); });
    ASSERT_TRUE(Client.WaitForSessions(1, 20000));

    const HttpAnswer second = ParseAnswer(Get("/d.php?XDEBUG_SESSION_START=1"));
    EXPECT_EQ(second.Status, 503);
    EXPECT_NE(second.Body.find("A debugging session is running: GET /d.php since "),
              std::string::npos)
        << second.Body;
    EXPECT_EQ(HeaderValue(second, "Retry-After"), "5");
    // Undebugged requests go on meanwhile, under their time-out.
    EXPECT_EQ(ParseAnswer(Get("/d.php")).Body, "debug page 2");

    // Stopped in the debugger for longer than any script may run.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    Client.Hold(false);
    held.join();
    EXPECT_EQ(ParseAnswer(first).Status, 200);
    EXPECT_EQ(ParseAnswer(first).Body, "debug page 2");
    // The session has ended: the next one is debugged again.
    EXPECT_EQ(ParseAnswer(Get("/d.php?XDEBUG_TRIGGER=1")).Body, "debug page 2");
    EXPECT_EQ(Client.InitPackets().size(), 2u);
    const auto lines = Server->Sink.Lines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) {
                               return l.find(
                                          "was not debugged: a debugging session is running: "
                                          "GET /d.php since ") != std::string::npos;
                           }),
              lines.end());
}

}  // namespace
