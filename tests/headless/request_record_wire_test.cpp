// Failed requests driven through a live server, php-cgi and small programs:
// each cause and its facts must show in the record and in the JSON lines.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cgi/cgi_runner.h"
#include "cgi/php_worker_pool.h"
#include "headless/request_log_file.h"
#include "live_server.h"
#include "raw_client.h"
#include "server/request_explanation.h"
#include "server/request_record.h"
#include "server/server_limits.h"
#include "server/site_list.h"

namespace {

const std::string kPhp = "/usr/bin/php-cgi";

class RequestRecordWire : public ::testing::Test {
  protected:
    void SetUp() override {
        Root = Tmp.Path() + "/www";
        std::filesystem::create_directories(Root);
        std::filesystem::create_directories(Tmp.Path() + "/logs");
        Server = std::make_unique<LiveServer>(Root, Tmp.Path() + "/logs");
        JsonPath = Tmp.Path() + "/requests.jsonl";
        File = std::make_unique<TRequestLogFile>(JsonPath);
        Ring.OnAdded = [this](const TRequestRecordRing::TRecordPtr& r) { File->Add(r); };
        Server->Server->RequestTracer = std::make_shared<TRequestRecorder>(Ring);
    }
    void TearDown() override {
        Server.reset();
        File.reset();
    }

    // Sends the request and returns the newest record, which the command loop
    // has kept before it closed the connection.
    TRequestRecordRing::TRecordPtr Ask(const std::string& request) {
        Exchange(Server->Port(), request);
        const auto records = Ring.Records();
        return records.empty() ? nullptr : records.back();
    }

    nlohmann::json LastJsonLine() {
        File->Flush();
        std::ifstream in(JsonPath);
        std::string line, last;
        while (std::getline(in, line)) last = line;
        return nlohmann::json::parse(last);
    }

    TempFolder Tmp;
    std::string Root;
    std::string JsonPath;
    TRequestRecordRing Ring;
    std::unique_ptr<TRequestLogFile> File;
    std::unique_ptr<LiveServer> Server;
};

struct Case {
    const char* name;
    std::function<void(LiveServer&)> prepare;
    std::string request;
    int status;
    TRequestCause cause;
    std::vector<std::pair<std::string, std::string>> facts;
};

}  // namespace

TEST_F(RequestRecordWire, EveryCauseShowsWithItsFactsInTheRecordAndTheJsonLines) {
    if (access(kPhp.c_str(), X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    Tmp.Write("www/parse.php", "<?php\necho 'a'\necho 'b';\n");
    Tmp.Write("www/fatal.php", "<?php\nundefined_fn();\n");
    Tmp.Write("www/ok.php", "<?php echo 'ok';\n");
    Tmp.Write("www/bare.exe", "#!/bin/sh\necho hello\n", true);
    Tmp.Write("www/slow.exe", "#!/bin/sh\nexec sleep 30\n", true);
    Tmp.Write("www/crash.exe", "#!/bin/sh\nkill -SEGV $$\n", true);
    Tmp.Write("www/fails.exe",
              "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nx'\nexit 3\n", true);
    Tmp.Write("www/plain.exe", "#!/bin/sh\necho never\n", false);
    Tmp.Write("www/noline.exe", "echo no interpreter line\n", true);
    Tmp.Write("www/badline.exe", "#!/nonexistent/interpreter\n", true);
    Tmp.Write("www/docs/readme.txt", "a folder without index.html");
    Tmp.Write("secret.txt", "outside the root");
    Tmp.Write("ini/php.ini", "doc_root=/nonexistent\n");
    Tmp.Write("sites/blog/index.html", "blog");

    const std::string ini = Tmp.Path() + "/ini";
    const Case kCases[] = {
        {"PHP parse error",
         nullptr,
         "GET /parse.php HTTP/1.0\r\n\r\n",
         500,
         TRequestCause::PhpError,
         {{"kind", "Parse error"}, {"file", Root + "/parse.php"}, {"line", "3"}}},
        {"PHP fatal error",
         nullptr,
         "GET /fatal.php HTTP/1.0\r\n\r\n",
         500,
         TRequestCause::PhpError,
         {{"kind", "Fatal error"}, {"file", Root + "/fatal.php"}, {"line", "2"}}},
        {"php-cgi kept from the script by doc_root",
         [&](LiveServer& t) {
             t.Runner.ChangeSettings([&](TCGIRunnerSettings& s) { s.PHPIniPath = ini; });
         },
         "GET /ok.php HTTP/1.0\r\n\r\n",
         404,
         TRequestCause::PhpCannotOpenScript,
         {{"script", Root + "/ok.php"}, {"php-ini", ini}}},
        {"program without a header block",
         nullptr,
         "GET /bare.exe HTTP/1.0\r\n\r\n",
         200,
         TRequestCause::NoHeaderBlock,
         {{"program", Root + "/bare.exe"}, {"output-start", "hello\\n"}}},
        {"time-out",
         [](LiveServer& t) {
             t.Runner.ChangeSettings([&](TCGIRunnerSettings& s) { s.TimeOutMs = 300; });
         },
         "GET /slow.exe HTTP/1.0\r\n\r\n",
         500,
         TRequestCause::TimedOut,
         {{"time-out-ms", "300"}}},
        {"signal",
         nullptr,
         "GET /crash.exe HTTP/1.0\r\n\r\n",
         200,
         TRequestCause::Signalled,
         {{"signal", "SIGSEGV"}}},
        {"exit status",
         nullptr,
         "GET /fails.exe HTTP/1.0\r\n\r\n",
         200,
         TRequestCause::ExitStatus,
         {{"exit-status", "3"}}},
        {"not executable",
         nullptr,
         "GET /plain.exe HTTP/1.0\r\n\r\n",
         500,
         TRequestCause::NotExecutable,
         {{"program", Root + "/plain.exe"}}},
        {"no interpreter line",
         nullptr,
         "GET /noline.exe HTTP/1.0\r\n\r\n",
         500,
         TRequestCause::NoInterpreterLine,
         {{"program", Root + "/noline.exe"}}},
        {"interpreter of the #! line missing",
         nullptr,
         "GET /badline.exe HTTP/1.0\r\n\r\n",
         500,
         TRequestCause::InterpreterNotFound,
         {{"program", Root + "/badline.exe"}}},
        {"configured PHP interpreter missing",
         [](LiveServer& t) { t.Settings.PHPExePath = "/nonexistent/php-cgi"; },
         "GET /ok.php HTTP/1.0\r\n\r\n",
         404,
         TRequestCause::InterpreterNotFound,
         {{"interpreter", "/nonexistent/php-cgi"}}},
        {"script not found",
         nullptr,
         "GET /missing.exe HTTP/1.0\r\n\r\n",
         404,
         TRequestCause::ScriptNotFound,
         {{"path", "/missing.exe"}}},
        {"outside the web root",
         nullptr,
         "GET /../secret.txt HTTP/1.0\r\n\r\n",
         403,
         TRequestCause::OutsideWebRoot,
         {{"file", Tmp.Path() + "/secret.txt"}, {"web-root", Root}}},
        {"folder without index.html",
         nullptr,
         "GET /docs/ HTTP/1.0\r\n\r\n",
         404,
         TRequestCause::FolderWithoutIndex,
         {{"path", "/docs/"}}},
        {"missing file",
         nullptr,
         "GET /nothing.html HTTP/1.0\r\n\r\n",
         404,
         TRequestCause::NotFound,
         {{"file", Root + "/nothing.html"}}},
        {"no credentials",
         [](LiveServer& t) {
             t.Settings.RequireAuthentication = true;
             t.Settings.RequiredUser = "ann";
             t.Settings.RequiredPassword = "opensesame";
         },
         "GET /ok.php HTTP/1.0\r\n\r\n",
         401,
         TRequestCause::CredentialsMissing,
         {}},
        {"wrong credentials",
         [](LiveServer& t) {
             t.Settings.RequireAuthentication = true;
             t.Settings.RequiredUser = "ann";
             t.Settings.RequiredPassword = "opensesame";
         },
         // bob:guess
         "GET /ok.php HTTP/1.0\r\nAuthorization: Basic Ym9iOmd1ZXNz\r\n\r\n",
         401,
         TRequestCause::CredentialsWrong,
         {{"user", "bob"}}},
        {"bad request: a request line without blanks",
         nullptr,
         "GARBAGE\r\n\r\n",
         400,
         TRequestCause::BadRequest,
         {{"status", "400"}, {"rule", "Error in parsing command."}}},
        {"bad request: a length that is not a number",
         nullptr,
         "POST /ok.php HTTP/1.1\r\nContent-Length: 1x\r\n\r\n",
         400,
         TRequestCause::BadRequest,
         {{"rule", "Content-Length is not one decimal number."}}},
        {"bad request: a POST without a length",
         nullptr,
         "POST /ok.php HTTP/1.1\r\n\r\n",
         411,
         TRequestCause::BadRequest,
         {{"status", "411"}, {"rule", "POST without a length."}}},
        {"bad request: an unknown method",
         nullptr,
         "BREW /pot HTTP/1.1\r\n\r\n",
         501,
         TRequestCause::BadRequest,
         {{"status", "501"}, {"rule", "Method not implemented."}}},
        {"a site's own settings file",
         nullptr,
         "GET /.veskara.conf HTTP/1.0\r\n\r\n",
         404,
         TRequestCause::SiteSettingsFile,
         {{"path", "/.veskara.conf"}}},
        // Last: the sites stay for the rows after it, which send no Host.
        {"a Host naming no site",
         [&](LiveServer& t) {
             t.Settings.Sites = Tmp.Path() + "/sites";
             std::vector<std::string> ignored;
             t.Active.ReplaceSites(
                 MakeSiteTable(ScanSites(t.Settings.Sites), t.Settings, Tmp.Path(), ignored));
         },
         "GET / HTTP/1.0\r\nHost: nosuch.localhost\r\n\r\n",
         404,
         TRequestCause::UnknownSite,
         {{"host", "nosuch.localhost"}, {"sites-folder", Tmp.Path() + "/sites"}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Server->Server->SetActive(false);
        Server->Runner.ChangeSettings([&](TCGIRunnerSettings& s) { s.PHPIniPath = ""; });
        Server->Runner.ChangeSettings([&](TCGIRunnerSettings& s) { s.TimeOutMs = 5000; });
        Server->Settings.PHPExePath = kPhp;
        Server->Settings.RequireAuthentication = false;
        if (c.prepare) c.prepare(*Server);
        Server->Start();

        const auto record = Ask(c.request);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->Status, c.status);
        const TRequestExplanation why = ExplainRequest(*record);
        EXPECT_EQ(CauseName(why.Cause), std::string(CauseName(c.cause))) << why.Text;
        for (const auto& [name, value] : c.facts) EXPECT_EQ(why.Fact(name), value) << name;

        const nlohmann::json line = LastJsonLine();
        EXPECT_EQ(line["id"], record->Id);
        EXPECT_EQ(line["status"], c.status);
        EXPECT_EQ(line["failed"], true);
        EXPECT_EQ(line["cause"], CauseName(c.cause));
        for (const auto& [name, value] : c.facts) EXPECT_EQ(line["facts"][name], value) << name;
        EXPECT_EQ(line["explanation"], why.Text);
    }
}

TEST_F(RequestRecordWire, ARunShowsItsRouteProgramTimingsAndNoCredentials) {
    if (access(kPhp.c_str(), X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    Tmp.Write("www/who.php",
              "<?php error_log('checking ' . $_SERVER['PHP_AUTH_USER']);\n"
              "echo 'hello ', $_SERVER['PHP_AUTH_USER'];\n");
    Server->Settings.RequireAuthentication = true;
    Server->Settings.RequiredUser = "ann";
    Server->Settings.RequiredPassword = "opensesame";
    Server->Start();

    // ann:opensesame
    const std::string token = "YW5uOm9wZW5zZXNhbWU=";
    const auto record =
        Ask("POST /who.php?x=1 HTTP/1.1\r\nHost: localhost\r\nAuthorization: Basic " + token +
            "\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\nbody");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Status, 200);
    EXPECT_EQ(record->Method, "POST");
    EXPECT_EQ(record->Target, "/who.php?x=1");
    EXPECT_EQ(record->Route, TRouteKind::PHP);
    EXPECT_EQ(record->File, Root + "/who.php");
    EXPECT_EQ(record->RequestBody.Text, "body");
    EXPECT_EQ(record->ClientAddress, "127.0.0.1");
    EXPECT_GT(record->ClientPort, 0);
    EXPECT_GT(record->BytesSent, 0);
    EXPECT_FALSE(ExplainRequest(*record).Failed());

    const TProgramRecord& p = record->Program;
    ASSERT_TRUE(record->HasProgram);
    EXPECT_EQ(p.Path, kPhp);
    EXPECT_EQ(p.End, TIdProgramEnd::Exited);
    EXPECT_TRUE(p.HeaderFound);
    EXPECT_EQ(p.Output.Text, "hello ann");
    ASSERT_FALSE(p.ErrorLines.Lines.empty());
    EXPECT_NE(p.ErrorLines.Lines[0].find("checking ann"), std::string::npos);
    EXPECT_LE(p.StartUs, p.FirstByteUs);
    EXPECT_LE(p.FirstByteUs, p.EndUs);
    EXPECT_LE(p.EndUs, record->DurationUs);

    // Neither the token nor the password reach the record or the file.
    File->Flush();
    std::ifstream in(JsonPath);
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all.find(token), std::string::npos);
    EXPECT_EQ(all.find("opensesame"), std::string::npos);
    EXPECT_NE(all.find("HTTP_AUTHORIZATION=Basic ********"), std::string::npos);
    EXPECT_NE(all.find("Authorization: Basic ********"), std::string::npos);
}

// How the route was chosen, as the route decided it, in the record and in
// the JSON lines: a path that names nothing and goes to the front controller,
// and a folder served by the second name of its index list.
TEST_F(RequestRecordWire, TheRouteStepsShowHowAFrontControllerAndAFolderIndexWereChosen) {
    if (access(kPhp.c_str(), X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    Tmp.Write("www/index.php", "<?php echo 'front';\n");
    Tmp.Write("www/docs/index.html", "<p>docs</p>");
    Server->Settings.Index = "index.php index.html index.htm";
    Server->Settings.Fallback = "/index.php";
    Server->Start();

    struct Case {
        std::string request;
        const char* route;
        std::string file;
        std::vector<std::string> steps;
        const char* explanation;  // a piece of it, "" for none
    };
    const Case kCases[] = {
        {"GET /blog/hello HTTP/1.0\r\n\r\n",
         "PHP",
         Root + "/index.php",
         {"no file /blog/hello", "no folder", "front controller /index.php (FALLBACK)"},
         "went to the front controller /index.php (FALLBACK)"},
        {"GET /docs/ HTTP/1.0\r\n\r\n",
         "file",
         Root + "/docs/index.html",
         {"folder /docs/", "index.php not there", "index.html served"},
         ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.request);
        const auto record = Ask(c.request);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->Status, 200);
        EXPECT_EQ(record->RouteSteps.Lines, c.steps);
        const nlohmann::json line = LastJsonLine();
        std::cout << line.dump() << "\n";
        EXPECT_EQ(line["route"], c.route);
        EXPECT_EQ(line["file"], c.file);
        EXPECT_EQ(line["route_steps"], c.steps);
        EXPECT_EQ(line["failed"], false);
        EXPECT_EQ(line["cause"], "none");
        const std::string explanation = line["explanation"];
        if (*c.explanation == '\0') {
            EXPECT_EQ(explanation, "");
        } else {
            EXPECT_NE(explanation.find(c.explanation), std::string::npos) << explanation;
        }
    }
}

// Pages that reach for extensions this machine's PHP lacks (the test finds
// which, from "php-cgi -m"): the cause names the extension and its package.
TEST_F(RequestRecordWire, AMissingExtensionNamesThePackageInTheJsonLine) {
    if (access(kPhp.c_str(), X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    std::string modules;
    {
        FILE* list = popen((kPhp + " -m 2>/dev/null").c_str(), "r");
        ASSERT_NE(list, nullptr);
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof(buffer), list)) > 0;)
            modules.append(buffer, n);
        pclose(list);
    }
    const auto has = [&](const std::string& name) {
        return modules.find("\n" + name + "\n") != std::string::npos;
    };
    struct Page {
        std::string extension;
        std::string package;
        std::string script;
    };
    const Page kPages[] = {
        {"mbstring", "php-mbstring", "<?php\necho mb_strlen('abc');\n"},
        {"gd", "php-gd", "<?php\n$image = imagecreatetruecolor(4, 4);\n"},
        {"curl", "php-curl", "<?php\n$c = curl_init('http://127.0.0.1/');\n"},
        {"sqlite3", "php-sqlite3", "<?php\n$db = new SQLite3(':memory:');\n"},
        {"pdo_mysql", "php-mysql", "<?php\n$db = new PDO('mysql:host=127.0.0.1', 'u', 'p');\n"},
    };
    Server->Start();
    int tried = 0;
    for (const Page& page : kPages) {
        if (has(page.extension)) continue;
        SCOPED_TRACE(page.extension);
        ++tried;
        Tmp.Write("www/page.php", page.script);
        const auto record = Ask("GET /page.php HTTP/1.0\r\n\r\n");
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->Status, 500);
        const nlohmann::json line = LastJsonLine();
        std::cout << line.dump() << "\n";
        EXPECT_EQ(line["failed"], true);
        EXPECT_EQ(line["cause"], "missing-extension");
        EXPECT_EQ(line["facts"]["file"], Root + "/page.php");
        EXPECT_EQ(line["facts"]["line"], "2");
        const std::string extension = line["facts"]["extension"];
        const std::string package = line["facts"]["package"];
        EXPECT_NE((" " + extension + " ").find(" " + page.extension + " "), std::string::npos);
        EXPECT_NE((" " + package + " ").find(" " + page.package + " "), std::string::npos);
        EXPECT_NE(std::string(line["explanation"]).find(page.package), std::string::npos);
    }
    if (tried == 0) GTEST_SKIP() << "this PHP has every extension the pages need";
}

// Caught mail: a page's mail() reaches the mail folder whole, through the
// shell's quoting of a folder with a blank in its name, and the request's
// record and JSON line name the message it sent.
TEST_F(RequestRecordWire, AMailFolderThatCannotBeQuotedMakesMailFailRatherThanSendIt) {
    if (access(kPhp.c_str(), X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    // PHP's own sendmail_path stands for the machine's mail server: it must
    // not get the message while catching is on.
    Tmp.Write("ini/php.ini", "sendmail_path=\"touch " + Tmp.Path() + "/sent-for-real\"\n");
    const std::string folder = Tmp.Path() + "/it's/mail";
    Server->Runner.ChangeSettings([&](TCGIRunnerSettings& s) {
        s.SendmailProgram = SENDMAIL_PROGRAM;
        s.MailFolder = folder;
        s.PHPIniPath = Tmp.Path() + "/ini";
    });
    Tmp.Write("www/send.php",
              "<?php echo mail('ann@example.test', 'Hi', 'Body') ? 'sent' : 'failed';");
    Server->Start();
    const auto record = Ask("GET /send.php HTTP/1.0\r\n\r\n");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Program.Output.Text, "failed");
    EXPECT_FALSE(std::filesystem::exists(Tmp.Path() + "/sent-for-real"));
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(record->Program.Mail.empty());
}

TEST_F(RequestRecordWire, CaughtMailIsKeptWholeAndNamedInTheRequestsRecord) {
    if (access(kPhp.c_str(), X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    const std::string folder = Tmp.Path() + "/work folder/mail";
    Server->Runner.ChangeSettings([&](TCGIRunnerSettings& s) {
        s.SendmailProgram = SENDMAIL_PROGRAM;
        s.MailFolder = folder;
    });
    Tmp.Write("www/send.php",
              "<?php\n$ok = mail('ann@example.test', 'Hello there', \"Line one\\nLine two\\n\",\n"
              "  \"From: bob@example.test\\r\\nContent-Type: text/plain; charset=UTF-8\");\n"
              "echo $ok ? 'sent' : 'failed';\n");
    Tmp.Write("www/quiet.php", "<?php echo 'no mail';\n");
    Server->Start();

    const auto record = Ask("GET /send.php HTTP/1.0\r\n\r\n");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Program.Output.Text, "sent");
    ASSERT_EQ(record->Program.Mail.size(), 1u);
    const std::string name = record->Program.Mail[0];
    const nlohmann::json line = LastJsonLine();
    std::cout << "mail: " << line["mail"].dump() << "\n";
    EXPECT_EQ(line["mail"], nlohmann::json::array({name}));

    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder + "/" + name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream in(folder + "/" + name, std::ios::binary);
    const std::string message((std::istreambuf_iterator<char>(in)), {});
    std::cout << message << "\n";
    for (const char* piece : {"To: ann@example.test", "Subject: Hello there",
                              "From: bob@example.test", "\nLine one\nLine two\n"})
        EXPECT_NE(message.find(piece), std::string::npos) << piece;

    // Another request names none of it, though the folder holds it.
    const auto quiet = Ask("GET /quiet.php HTTP/1.0\r\n\r\n");
    ASSERT_NE(quiet, nullptr);
    EXPECT_TRUE(quiet->Program.Mail.empty());
    EXPECT_EQ(LastJsonLine()["mail"], nlohmann::json::array());

    // Through the worker pool, whose workers start with the command.
    TPhpWorkerPoolSettings settings;
    settings.PhpCgiPath = kPhp;
    settings.Workers = 1;
    settings.IniValues = {"sendmail_path=\"" +
                          CaughtMailCommand(SENDMAIL_PROGRAM, folder, kPoolMailTag) + "\""};
    auto pool = std::make_shared<TPhpWorkerPool>(settings, [](const std::string&) {});
    pool->Start();
    Server->Server->SetActive(false);
    Server->Runner.SetFastCGI(pool, kPhp);
    Server->Start();
    const auto pooled = Ask("GET /send.php HTTP/1.0\r\n\r\n");
    Server->Server->SetActive(false);
    Server->Runner.SetFastCGI(nullptr, "");
    pool->Stop();
    ASSERT_NE(pooled, nullptr);
    EXPECT_EQ(pooled->Program.Output.Text, "sent");
    ASSERT_EQ(pooled->Program.Mail.size(), 1u);
    EXPECT_NE(pooled->Program.Mail[0], name);
}

// The program's bounds: a message past 10 MiB and a full folder keep
// nothing and tell PHP the mail failed.
TEST(CaughtMailProgram, RefusesAMessagePastItsSizeAndAFolderPastItsCount) {
    TempFolder tmp;
    const std::string folder = tmp.Path() + "/mail";
    const std::string run = std::string("'") + SENDMAIL_PROGRAM + "' --folder '" + folder +
                            "' --tag t1 -f sender@example.test";
    const auto send = [&](const std::string& command) {
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(send("head -c 10485760 /dev/zero | " + run), 0);
    EXPECT_EQ(send("head -c 10485761 /dev/zero | " + run + " 2>/dev/null"), 1);
    EXPECT_EQ(CaughtMailFiles(folder, "t1").size(), 1u);
    for (int i = 1; i < 1000; ++i) tmp.Write("mail/" + std::to_string(i) + "-x-1.eml", "m");
    EXPECT_EQ(send("echo hi | " + run + " 2>/dev/null"), 75);
    EXPECT_EQ(CaughtMailFiles(folder, "t1").size(), 1u);
    EXPECT_EQ(send("echo hi | '" SENDMAIL_PROGRAM "' 2>/dev/null"), 1);
}

TEST_F(RequestRecordWire, APhpErrorThroughTheWorkerPoolShowsLikeOneThroughCgi) {
    if (access(kPhp.c_str(), X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    Tmp.Write("www/parse.php", "<?php\necho 'a'\necho 'b';\n");
    TPhpWorkerPoolSettings settings;
    settings.PhpCgiPath = kPhp;
    auto pool = std::make_shared<TPhpWorkerPool>(settings, [](const std::string&) {});
    pool->Start();
    Server->Runner.SetFastCGI(pool, kPhp);
    Server->Start();
    const auto record = Ask("GET /parse.php HTTP/1.0\r\n\r\n");
    Server->Server->SetActive(false);
    Server->Runner.SetFastCGI(nullptr, "");
    pool->Stop();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Status, 500);
    EXPECT_NE(record->Program.Path.find("worker pool"), std::string::npos) << record->Program.Path;
    const TRequestExplanation why = ExplainRequest(*record);
    EXPECT_EQ(why.Cause, TRequestCause::PhpError) << why.Text;
    EXPECT_EQ(why.Fact("file"), Root + "/parse.php");
    EXPECT_EQ(why.Fact("line"), "3");
    EXPECT_EQ(LastJsonLine()["cause"], "php-error");
}

TEST_F(RequestRecordWire, ABodyKeptInAFileIsRecordedFromItsStartAndStillReachesTheProgram) {
    std::filesystem::copy_file(ProbePath(), Root + "/probe.exe");
    Server->Server->BodyMemoryBound = 1024;
    Server->Start();
    std::string body;
    for (int i = 0; body.size() < 100000; ++i) body += std::to_string(i) + ",";
    const std::string answer = Exchange(
        Server->Port(), "POST /probe.exe HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_NE(answer.find("INPUT-LENGTH " + std::to_string(body.size()) + "\n"), std::string::npos)
        << answer.substr(0, 200);
    const auto records = Ring.Records();
    ASSERT_FALSE(records.empty());
    const TRequestRecord& r = *records.back();
    EXPECT_EQ(r.RequestBody.Text, body.substr(0, limits::RequestRecordFieldBytes));
    EXPECT_EQ(r.RequestBody.CutBytes, body.size() - limits::RequestRecordFieldBytes);
}

// The ring's bound through the wire: thousands of requests, each with a body
// and a header block of about 1 MiB, from several clients at once.
TEST_F(RequestRecordWire, ThousandsOfLargeRequestsKeepTheRecordWithinItsBound) {
    Tmp.Write("www/index.html", "<html><body>index</body></html>");
    Ring.OnAdded = nullptr;  // the ring alone: the file is not what is measured here
    Server->Start();
    std::string head = "POST /index.html HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                       std::to_string(1 << 20) + "\r\n";
    // Just under the server's own bound on a header block.
    for (int i = 0; i < 250; ++i)
        head += "X-Filler-" + std::to_string(i) + ": " + std::string(4080, 'h') + "\r\n";
    const std::string request = head + "\r\n" + std::string(1 << 20, 'b');
    constexpr int kClients = 8;
    constexpr int kPerClient = 625;
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&] {
            for (int i = 0; i < kPerClient; ++i)
                if (Exchange(Server->Port(), request).rfind("HTTP/1.1 200", 0) == 0) ++answered;
        });
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(answered.load(), kClients * kPerClient);
    const auto records = Ring.Records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back()->Id, static_cast<uint64_t>(kClients * kPerClient));
    EXPECT_LE(Ring.MemoryUsage(), limits::RequestRecordBytes);
    EXPECT_LT(Ring.Count(), limits::RequestRecordCount);
    EXPECT_EQ(records.back()->RequestBody.CutBytes, (1u << 20) - limits::RequestRecordFieldBytes);
    EXPECT_GT(records.back()->RequestHeaders.CutLines, 0u);
}
