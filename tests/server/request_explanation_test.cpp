#include "server/request_explanation.h"

#include <cerrno>
#include <csignal>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cgi/php_facts.h"
#include "server/missing_extension.h"

namespace {

// The fixtures' texts were recorded from php-cgi 8.2 and small programs run
// through the server; the paths are moved below /srv/www.

TRequestRecord Answer(TRouteKind route, int status, const char* path = "/page") {
    TRequestRecord r;
    r.Method = "GET";
    r.Target = path;
    r.Path = path;
    r.Route = route;
    r.Status = status;
    r.Answered = true;
    return r;
}

TRequestRecord Program(TRouteKind route, int status, std::string headerBlock, std::string output,
                       std::vector<std::string> errors = {}, int exitCode = 0) {
    TRequestRecord r = Answer(route, status, "/script");
    r.HasProgram = true;
    TProgramRecord& p = r.Program;
    p.Path = route == TRouteKind::PHP ? "/usr/bin/php-cgi" : "/srv/www/tool.exe";
    p.HeaderFound = !headerBlock.empty();
    p.HeaderBlock.Text = std::move(headerBlock);
    p.Output.Text = std::move(output);
    p.ErrorLines.Lines = std::move(errors);
    p.ExitCode = exitCode;
    p.Environment.Lines = {"SCRIPT_FILENAME=/srv/www/ok.php", "PHPRC=/etc/veskara/php.ini"};
    return r;
}

TRequestRecord Ended(TRouteKind route, TIdProgramEnd end, int detail) {
    TRequestRecord r = Program(route, 500, "", "");
    r.Program.End = end;
    if (end == TIdProgramEnd::Signalled) r.Program.Signal = detail;
    if (end == TIdProgramEnd::NotStarted) r.Program.StartError = detail;
    if (end == TIdProgramEnd::TimedOut) r.Program.TimeOutMs = detail;
    return r;
}

TRequestRecord Routed(TRouteKind route, TRouteNote note, const char* file, int status,
                      const char* path) {
    TRequestRecord r = Answer(route, status, path);
    r.Note = note;
    r.File = file;
    r.WebRoot = "/srv/www";
    return r;
}

const char* const kPhpHeader500 =
    "Status: 500 Internal Server Error\r\nContent-type: text/html; charset=UTF-8";
const char* const kParseError =
    "PHP Parse error:  syntax error, unexpected token \"echo\", expecting \",\" or \";\" in "
    "/srv/www/parse.php on line 3";

struct Case {
    const char* name;
    std::function<TRequestRecord()> make;
    TRequestCause cause;
    std::vector<std::pair<std::string, std::string>> facts;
    std::vector<std::string> says;  // pieces the sentences must hold
};

}  // namespace

TEST(RequestExplanation, EachFailureGetsItsCauseFactsAndAFix) {
    const Case kCases[] = {
        {"PHP parse error, display_errors off",
         [] { return Program(TRouteKind::PHP, 500, kPhpHeader500, "", {kParseError}, 255); },
         TRequestCause::PhpError,
         {{"kind", "Parse error"}, {"file", "/srv/www/parse.php"}, {"line", "3"}},
         {"parse error in /srv/www/parse.php on line 3", "unexpected token", "Correct"}},
        {"PHP parse error shown in the page answers 200",
         [] {
             return Program(TRouteKind::PHP, 200,
                            "X-Powered-By: PHP/8.2.37\r\nContent-type: text/html; charset=UTF-8",
                            "<br />\n<b>Parse error</b>:  syntax error", {kParseError}, 255);
         },
         TRequestCause::PhpError,
         {{"file", "/srv/www/parse.php"}, {"line", "3"}},
         {"parse error"}},
        {"PHP uncaught error names its line on the thrown line",
         [] {
             return Program(
                 TRouteKind::PHP, 500, kPhpHeader500, "",
                 {"PHP Fatal error:  Uncaught Error: Call to undefined function "
                  "undefined_fn() in /srv/www/fatal.php:2",
                  "Stack trace:", "#0 {main}", "  thrown in /srv/www/fatal.php on line 2"},
                 255);
         },
         TRequestCause::PhpError,
         {{"kind", "Fatal error"},
          {"file", "/srv/www/fatal.php"},
          {"line", "2"},
          {"message", "Uncaught Error: Call to undefined function undefined_fn()"}},
         {"fatal error in /srv/www/fatal.php on line 2"}},
        {"php-cgi cannot open the script",
         [] {
             return Program(TRouteKind::PHP, 404,
                            "Status: 404 Not Found\r\nX-Powered-By: PHP/8.2.37\r\n"
                            "Content-type: text/html; charset=UTF-8",
                            "No input file specified.\n", {}, 255);
         },
         TRequestCause::PhpCannotOpenScript,
         {{"script", "/srv/www/ok.php"}, {"php-ini", "/etc/veskara/php.ini"}},
         {"could not open the script /srv/www/ok.php", "doc_root", "open_basedir"}},
        {"program without a header block",
         [] { return Program(TRouteKind::Program, 200, "", "hello\nworld\n"); },
         TRequestCause::NoHeaderBlock,
         {{"program", "/srv/www/tool.exe"}, {"output-start", "hello\\nworld\\n"}},
         {"no CGI header block", "began with \"hello\\nworld\\n\"", "Content-Type"}},
        {"a script's own 503 is not a missing child slot",
         [] {
             return Program(TRouteKind::PHP, 503,
                            "Status: 503 Service Unavailable\r\nContent-type: text/html",
                            "down for maintenance", {}, 0);
         },
         TRequestCause::ErrorStatus,
         {{"status", "503"}},
         {"through its own Status line"}},
        {"program that wrote nothing",
         [] { return Program(TRouteKind::Program, 200, "", ""); },
         TRequestCause::NoHeaderBlock,
         {},
         {"was empty"}},
        {"time-out",
         [] { return Ended(TRouteKind::Program, TIdProgramEnd::TimedOut, 5000); },
         TRequestCause::TimedOut,
         {{"time-out-ms", "5000"}},
         {"still running after 5000 ms", "endless loop", "SCRIPT_TIMEOUT"}},
        {"PHP time-out names the script",
         [] { return Ended(TRouteKind::PHP, TIdProgramEnd::TimedOut, 5000); },
         TRequestCause::TimedOut,
         {{"program", "/usr/bin/php-cgi"}},
         {"The PHP script /srv/www/ok.php was still running"}},
        {"signal",
         [] { return Ended(TRouteKind::Program, TIdProgramEnd::Signalled, SIGSEGV); },
         TRequestCause::Signalled,
         {{"signal", "SIGSEGV"}},
         {"ended by the signal SIGSEGV"}},
        {"exit status",
         [] { return Program(TRouteKind::Program, 200, "Content-Type: text/plain", "x", {}, 3); },
         TRequestCause::ExitStatus,
         {{"exit-status", "3"}},
         {"exit status 3"}},
        {"not executable",
         [] { return Ended(TRouteKind::Program, TIdProgramEnd::NotStarted, EACCES); },
         TRequestCause::NotExecutable,
         {{"program", "/srv/www/tool.exe"}},
         {"chmod +x"}},
        {"no interpreter line",
         [] { return Ended(TRouteKind::Program, TIdProgramEnd::NotStarted, ENOEXEC); },
         TRequestCause::NoInterpreterLine,
         {},
         {"#!/bin/sh"}},
        {"interpreter of the #! line missing",
         [] { return Ended(TRouteKind::Program, TIdProgramEnd::NotStarted, ENOENT); },
         TRequestCause::InterpreterNotFound,
         {{"program", "/srv/www/tool.exe"}},
         {"\"#!\" line of /srv/www/tool.exe"}},
        {"PHP interpreter gone when started",
         [] { return Ended(TRouteKind::PHP, TIdProgramEnd::NotStarted, ENOENT); },
         TRequestCause::InterpreterNotFound,
         {{"interpreter", "/usr/bin/php-cgi"}},
         {"PHP_EXE"}},
        {"other start failure",
         [] { return Ended(TRouteKind::Program, TIdProgramEnd::NotStarted, EAGAIN); },
         TRequestCause::CouldNotStart,
         {{"reason", "Resource temporarily unavailable"}},
         {"could not be started: Resource temporarily unavailable"}},
        {"FastCGI server that could not be reached",
         [] {
             TRequestRecord r = Ended(TRouteKind::PHP, TIdProgramEnd::NotStarted, 0);
             r.Program.Path = "/usr/bin/php-cgi in the FastCGI server 127.0.0.1:9000";
             r.Program.StartReason = "Connection refused";
             return r;
         },
         TRequestCause::CouldNotStart,
         {{"reason", "Connection refused"}},
         {"could not be handed to /usr/bin/php-cgi in the FastCGI server 127.0.0.1:9000: "
          "Connection refused"}},
        {"configured interpreter missing",
         [] {
             return Routed(TRouteKind::NotFound, TRouteNote::InterpreterMissing,
                           "/usr/bin/php-cgi-missing", 404, "/info.php");
         },
         TRequestCause::InterpreterNotFound,
         {{"interpreter", "/usr/bin/php-cgi-missing"}},
         {"not found at /usr/bin/php-cgi-missing", "PHP_EXE"}},
        {"script not found",
         [] {
             return Routed(TRouteKind::NotFound, TRouteNote::ScriptMissing, "/srv/www/gone.php",
                           404, "/gone.php");
         },
         TRequestCause::ScriptNotFound,
         {{"path", "/gone.php"}, {"file", "/srv/www/gone.php"}},
         {"Script not found", "/srv/www/gone.php"}},
        {"outside the web root",
         [] {
             return Routed(TRouteKind::Denied, TRouteNote::None, "/srv/secret.txt", 403,
                           "/../secret.txt");
         },
         TRequestCause::OutsideWebRoot,
         {{"file", "/srv/secret.txt"}, {"web-root", "/srv/www"}},
         {"outside the web root /srv/www", "403"}},
        {"no credentials",
         [] {
             return Routed(TRouteKind::AuthenticationFailed, TRouteNote::NoCredentials, "", 401,
                           "/");
         },
         TRequestCause::CredentialsMissing,
         {},
         {"sent none", "401", "AUTH_USER"}},
        {"wrong credentials",
         [] {
             TRequestRecord r = Routed(TRouteKind::AuthenticationFailed,
                                       TRouteNote::WrongCredentials, "", 401, "/");
             r.HasCredentials = true;
             r.CredentialUser = "bob";
             return r;
         },
         TRequestCause::CredentialsWrong,
         {{"user", "bob"}},
         {"user \"bob\"", "401"}},
        {"folder without index.html",
         [] {
             return Routed(TRouteKind::NotFound, TRouteNote::FolderWithoutIndex, "/srv/www/docs/",
                           404, "/docs/");
         },
         TRequestCause::FolderWithoutIndex,
         {{"folder", "/srv/www/docs/"}, {"index", "index.html"}},
         {"none of index.html", "INDEX", "404", "application mode (APPLICATION=1)"}},
        {"folder without any file of the application's index list",
         [] {
             TRequestRecord r = Routed(TRouteKind::NotFound, TRouteNote::FolderWithoutIndex,
                                       "/srv/www/docs/", 404, "/docs/");
             r.RouteDetail = "index.php index.html index.htm";
             return r;
         },
         TRequestCause::FolderWithoutIndex,
         {{"index", "index.php index.html index.htm"}},
         {"none of index.php index.html index.htm", "Add one of them"}},
        {"private folder",
         [] {
             TRequestRecord r = Routed(TRouteKind::Denied, TRouteNote::PrivateFolder,
                                       "/srv/www/inc/lib.php", 403, "/inc/lib.php");
             r.RouteDetail = "/srv/www/inc/.htaccess";
             return r;
         },
         TRequestCause::PrivateFolder,
         {{"htaccess", "/srv/www/inc/.htaccess"}},
         {"/srv/www/inc/.htaccess", "HIDE_PRIVATE", "403"}},
        {"hidden path",
         [] {
             return Routed(TRouteKind::NotFound, TRouteNote::HiddenPath, "/srv/www/.env", 404,
                           "/.env");
         },
         TRequestCause::HiddenPath,
         {{"path", "/.env"}},
         {"HIDE_PRIVATE", "404"}},
        {"method a file does not take",
         [] {
             TRequestRecord r = Routed(TRouteKind::MethodNotAllowed, TRouteNote::None,
                                       "/srv/www/a.html", 405, "/a.html");
             r.Method = "PUT";
             return r;
         },
         TRequestCause::MethodNotAllowed,
         {{"method", "PUT"}},
         {"405", "GET, HEAD, POST, OPTIONS"}},
        {"front controller that failed",
         [] {
             TRequestRecord r = Program(TRouteKind::PHP, 500, kPhpHeader500, "", {kParseError});
             r.Path = "/blog/hello";
             r.Note = TRouteNote::FrontController;
             r.File = "/srv/www/index.php";
             r.RouteDetail = "/index.php";
             return r;
         },
         TRequestCause::PhpError,
         {{"front-controller", "/srv/www/index.php"}, {"line", "3"}},
         {"/blog/hello names no file or folder", "front controller /index.php (FALLBACK)",
          "parse error"}},
        {"missing file",
         [] {
             return Routed(TRouteKind::NotFound, TRouteNote::None, "/srv/www/a.html", 404,
                           "/a.html");
         },
         TRequestCause::NotFound,
         {{"file", "/srv/www/a.html"}},
         {"No file exists at /srv/www/a.html"}},
        {"bad request",
         [] {
             TRequestRecord r = Answer(TRouteKind::BadRequest, 400);
             r.RejectRule = "a Content-Length that is not one decimal number";
             return r;
         },
         TRequestCause::BadRequest,
         {{"status", "400"}, {"rule", "a Content-Length that is not one decimal number"}},
         {"400 Bad Request: a Content-Length"}},
        {"bad request closed without an answer",
         [] {
             TRequestRecord r = Answer(TRouteKind::BadRequest, 0);
             r.RejectRule = "an Authorization header must use the Basic scheme";
             return r;
         },
         TRequestCause::BadRequest,
         {{"status", "none"}},
         {"closed the connection without an answer", "Basic scheme"}},
        {"handler failure",
         [] {
             TRequestRecord r = Answer(TRouteKind::File, 500);
             r.FailureMessage = "Cannot open file \"/srv/www/a\". Permission denied";
             return r;
         },
         TRequestCause::ServerError,
         {{"message", "Cannot open file \"/srv/www/a\". Permission denied"}},
         {"Permission denied"}},
        {"script's own error status",
         [] {
             return Program(TRouteKind::PHP, 403,
                            "Status: 403 Forbidden\r\nContent-type: text/html", "no");
         },
         TRequestCause::ErrorStatus,
         {{"status", "403"}},
         {"403 Forbidden", "Status line"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const TRequestExplanation why = ExplainRequest(c.make());
        EXPECT_EQ(CauseName(why.Cause), std::string(CauseName(c.cause)));
        EXPECT_TRUE(why.Failed());
        for (const auto& [name, value] : c.facts) EXPECT_EQ(why.Fact(name), value) << name;
        for (const std::string& piece : c.says)
            EXPECT_NE(why.Text.find(piece), std::string::npos) << why.Text;
        ASSERT_FALSE(why.Text.empty());
        EXPECT_EQ(why.Text.back(), '.');
    }
}

TEST(RequestExplanation, RequestsThatWentWellHaveNoCause) {
    const TRequestRecord kWell[] = {
        Answer(TRouteKind::File, 200),
        Answer(TRouteKind::SessionPage, 200),
        Program(TRouteKind::PHP, 200, "Content-type: text/html", "ok",
                {"PHP Warning:  Undefined variable $x in /srv/www/a.php on line 2"}),
        Program(TRouteKind::PHP, 302, "Location: /next", ""),
    };
    for (const TRequestRecord& r : kWell) {
        const TRequestExplanation why = ExplainRequest(r);
        EXPECT_FALSE(why.Failed()) << why.Text;
        EXPECT_TRUE(why.Text.empty());
    }
}

TEST(RequestExplanation, AFrontControllerAnswerThatWentWellSaysWhereItWentAndWhy) {
    TRequestRecord r = Program(TRouteKind::PHP, 200, "Content-type: text/html", "ok");
    r.Path = "/blog/hello";
    r.Note = TRouteNote::FrontController;
    r.File = "/srv/www/index.php";
    r.RouteDetail = "/index.php";
    const TRequestExplanation why = ExplainRequest(r);
    EXPECT_FALSE(why.Failed());
    EXPECT_EQ(why.Text,
              "/blog/hello names no file or folder, so it went to the front controller "
              "/index.php (FALLBACK), /srv/www/index.php.");
    EXPECT_EQ(why.Fact("front-controller"), "/srv/www/index.php");
}

TEST(RequestExplanation, PhpErrorsAreFoundWhateverPrefixTheLineCarries) {
    const TPhpError plain = FindPhpError({"PHP Parse error:  oops in /a.php on line 7"});
    EXPECT_TRUE(plain.Found);
    EXPECT_EQ(plain.Message, "oops");
    EXPECT_EQ(plain.File, "/a.php");
    EXPECT_EQ(plain.Line, "7");

    const TPhpError prefixed = FindPhpError(
        {"[php-cgi] PHP Fatal error:  Allowed memory size exhausted in /b c.php on line 12"});
    EXPECT_EQ(prefixed.Kind, "Fatal error");
    EXPECT_EQ(prefixed.File, "/b c.php");

    const TPhpError bare = FindPhpError({"Fatal error: something without a place"});
    EXPECT_TRUE(bare.Found);
    EXPECT_EQ(bare.Message, "something without a place");
    EXPECT_TRUE(bare.File.empty());

    EXPECT_FALSE(FindPhpError({"PHP Warning:  Undefined index in /a.php on line 3"}).Found);
}

// The messages as PHP 8.2 words them, read back to an extension and its
// Debian package; names of the script's own, or of PHP's standard functions
// that look alike, name none.
TEST(RequestExplanation, AMissingExtensionIsNamedWithThePackageThatBringsIt) {
    struct Row {
        const char* message;
        const char* extension;  // "" for none
        const char* package;
        const char* missing;
    };
    const Row kRows[] = {
        {"Uncaught Error: Call to undefined function mb_strlen()", "mbstring", "php-mbstring",
         "function mb_strlen()"},
        {"Uncaught Error: Call to undefined function App\\mb_substr()", "mbstring", "php-mbstring",
         "function mb_substr()"},
        {"Uncaught Error: Call to undefined function imagecreatetruecolor()", "gd", "php-gd",
         "function imagecreatetruecolor()"},
        {"Uncaught Error: Call to undefined function curl_init()", "curl", "php-curl",
         "function curl_init()"},
        {"Uncaught Error: Call to undefined function bcadd()", "bcmath", "php-bcmath",
         "function bcadd()"},
        {"Uncaught Error: Call to undefined function simplexml_load_string()", "simplexml",
         "php-xml", "function simplexml_load_string()"},
        {"Uncaught Error: Class \"SQLite3\" not found", "sqlite3", "php-sqlite3", "class SQLite3"},
        {"Uncaught Error: Class \"\\mysqli\" not found", "mysqli", "php-mysql", "class mysqli"},
        {"Uncaught Error: Class \"ZipArchive\" not found", "zip", "php-zip", "class ZipArchive"},
        {"Uncaught Error: Class \"DOMDocument\" not found", "dom", "php-xml", "class DOMDocument"},
        {"Uncaught Error: Undefined constant \"CURLOPT_URL\"", "curl", "php-curl",
         "constant CURLOPT_URL"},
        {"Uncaught Error: Undefined constant PDO::MYSQL_ATTR_INIT_COMMAND", "pdo_mysql",
         "php-mysql", "constant PDO::MYSQL_ATTR_INIT_COMMAND"},
        {"Uncaught PDOException: could not find driver", "pdo_mysql pdo_pgsql pdo_sqlite",
         "php-mysql php-pgsql php-sqlite3", "a PDO driver"},
        {"Uncaught Error: Call to undefined function undefined_fn()", "", "", ""},
        {"Uncaught Error: Call to undefined function image_type_to_mime_type()", "", "", ""},
        {"Uncaught Error: Class \"DomainEvent\" not found", "", "", ""},
        {"Uncaught Error: Undefined constant \"MY_SETTING\"", "", "", ""},
        {"Allowed memory size of 134217728 bytes exhausted", "", "", ""},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.message);
        const TMissingExtension found = FindMissingExtension(row.message);
        EXPECT_EQ(found.Found, *row.extension != '\0');
        EXPECT_EQ(found.Extension, row.extension);
        EXPECT_EQ(found.Package, row.package);
        EXPECT_EQ(found.Missing, row.missing);
    }

    // Told what the interpreter has, a driver error names only what it lacks,
    // and none when it has them all: the script asked for another driver.
    const TMissingExtension drivers = FindMissingExtension(
        "Uncaught PDOException: could not find driver", {"PDO", "pdo_sqlite", "sqlite3"});
    EXPECT_EQ(drivers.Extension, "pdo_mysql pdo_pgsql");
    EXPECT_EQ(drivers.Package, "php-mysql php-pgsql");
    EXPECT_FALSE(
        FindMissingExtension("could not find driver", {"pdo_mysql", "pdo_pgsql", "pdo_sqlite"})
            .Found);

    // In a record, the fatal error becomes the cause with its package and place.
    const TRequestExplanation why = ExplainRequest(Program(
        TRouteKind::PHP, 500, kPhpHeader500, "",
        {"PHP Fatal error:  Uncaught PDOException: could not find driver in /srv/www/db.php:3",
         "Stack trace:", "#0 /srv/www/db.php(3): PDO->__construct()", "#1 {main}",
         "  thrown in /srv/www/db.php on line 3"},
        255));
    EXPECT_EQ(CauseName(why.Cause), std::string("missing-extension"));
    EXPECT_EQ(why.Fact("package"), "php-mysql php-pgsql php-sqlite3");
    EXPECT_EQ(why.Fact("file"), "/srv/www/db.php");
    EXPECT_EQ(why.Fact("line"), "3");
    EXPECT_NE(why.Text.find("php-mysql, php-pgsql or php-sqlite3"), std::string::npos) << why.Text;

    // A record that knows its PHP's extensions names only the drivers it lacks.
    TRequestRecord known = Program(
        TRouteKind::PHP, 500, kPhpHeader500, "",
        {"PHP Fatal error:  Uncaught PDOException: could not find driver in /srv/www/db.php:3"},
        255);
    auto facts = std::make_shared<TPhpFacts>();
    facts->Version = "8.2.29";
    facts->Extensions = {"Core", "PDO", "pdo_sqlite", "sqlite3"};
    known.Php = facts;
    const TRequestExplanation narrowed = ExplainRequest(known);
    EXPECT_EQ(narrowed.Fact("package"), "php-mysql php-pgsql");
    EXPECT_NE(narrowed.Text.find("php-mysql or php-pgsql"), std::string::npos) << narrowed.Text;
}
