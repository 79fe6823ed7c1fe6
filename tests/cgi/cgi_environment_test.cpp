#include "cgi/cgi_environment.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TCGIEnvironmentInput PhpGet() {
    TCGIEnvironmentInput in;
    in.ServerSoftware = "Zelmar 1.03 beta";
    in.PHPIniPath = "/etc/php/8.2/cgi";
    in.ServerAdmin = "webmaster@localhost";
    in.AScript = "/usr/bin/php-cgi";
    in.LocalIP = "127.0.0.1";
    in.LocalPort = 8080;
    in.RequestMethod = "GET";
    in.RequestPath = "/info.php";
    in.ProtocolVersion = "HTTP/1.1";
    in.ClientAddress = "127.0.0.2";
    in.Host = "localhost";
    in.QueryString = "a=1";
    in.RemoteHost = "client.example";
    in.ADocumentRoot = "/srv/www";
    in.ScriptFile = "/srv/www/info.php";
    in.ScriptName = "/info.php";
    in.Path = "/usr/bin:/bin";
    return in;
}

std::vector<std::string> Names(const std::vector<std::string>& env) {
    std::vector<std::string> names;
    for (const auto& e : env) names.push_back(e.substr(0, e.find('=')));
    return names;
}

std::string ValueIn(const std::vector<std::string>& env, const std::string& name) {
    for (const auto& e : env)
        if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
    return "<absent>";
}

}  // namespace

TEST(CGIEnvironment, EveryRowInTableOrder) {
    TCGIEnvironmentInput in = PhpGet();
    in.HeaderLines.SetText(
        "Host: localhost:8080\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n"
        "Date: Tue, 01 Jan 2030 00:00:00 GMT\r\nCache-Control: no-cache\r\nAccept: */*\r\n"
        "From: a@b\r\nIf-Modified-Since: yesterday\r\nReferer: /r\r\nContent-Encoding: gzip\r\n"
        "Content-Version: 2\r\nDerived-From: 1\r\nExpires: never\r\nTitle: T\r\n"
        "Connection: close\r\nAuthorization: Basic eDp5\r\nAccept-Language: de\r\n"
        "Accept-Encoding: br\r\nUser-Agent: probe\r\nCookie: a=b\r\nX-Forwarded-For: 10.0.0.1\r\n");
    const auto env = BuildCGIEnvironment(in);
    const std::vector<std::string> expected = {
        "SERVER_SOFTWARE=Zelmar 1.03 beta",
        "HTTP_CONTENT_TYPE=text/plain",
        "CONTENT_TYPE=text/plain",
        "URL=/info.php",
        "PHPRC=/etc/php/8.2/cgi",
        "REDIRECT_STATUS=200",
        "HTTP_REDIRECT_STATUS=200",
        "REDIRECT_URL=/info.php",
        "CONTENT_LENGTH=12",
        "HTTP_CONTENT_LENGTH=12",
        "SERVER_NAME=localhost",
        "SERVER_PROTOCOL=HTTP/1.1",
        "SERVER_PORT=8080",
        "GATEWAY_INTERFACE=CGI/1.1",
        "REQUEST_METHOD=GET",
        "SCRIPT_NAME=/info.php",
        "QUERY_STRING=a=1",
        "REMOTE_ADDR=127.0.0.2",
        "REMOTE_HOST=client.example",
        "SystemRoot=",
        "COMSPEC=",
        "WINDIR=",
        "PATH=/usr/bin:/bin",
        "PATH_INFO=",
        "REQUEST_URI=/info.php",
        "PATH_TRANSLATED=/srv/www/info.php",
        "SCRIPT_FILENAME=/srv/www/info.php",
        "HTTP_DATE=Tue, 01 Jan 2030 00:00:00 GMT",
        "HTTP_CACHE_CONTROL=no-cache",
        "HTTP_ACCEPT=*/*",
        "HTTP_FROM=a@b",
        "HTTP_HOST=localhost:8080",
        "HTTP_IF_MODIFIED_SINCE=yesterday",
        "HTTP_REFERER=/r",
        "HTTP_CONTENT_ENCODING=gzip",
        "HTTP_CONTENT_VERSION=2",
        "HTTP_DERIVED_FROM=1",
        "HTTP_EXPIRES=never",
        "HTTP_TITLE=T",
        "HTTP_CONNECTION=close",
        "HTTP_AUTHORIZATION=Basic eDp5",
        "HTTP_ACCEPT_LANGUAGE=de",
        "HTTP_ACCEPT_ENCODING=br",
        "HTTP_USER_AGENT=probe",
        "HTTP_COOKIE=a=b",
        "SERVER_ADDR=127.0.0.1",
        "DOCUMENT_ROOT=/srv/www",
        "SERVER_ADMIN=webmaster@localhost",
    };
    EXPECT_EQ(env, expected);
}

TEST(CGIEnvironment, ApplicationModeKeepsTheRowsAndAddsEveryOtherHeader) {
    TCGIEnvironmentInput in = PhpGet();
    in.Application = true;
    in.RequestPath = "/info.php";
    in.RequestTarget = "/info.php?a=1&q=%41%2F";
    in.Host = "localhost:8080";
    in.RemotePort = 40123;
    in.HeaderLines.SetText(
        "Host: localhost:8080\r\nAccept: text/html\r\nUser-Agent: probe\r\n"
        "X-Requested-With: XMLHttpRequest\r\nCookie: a=1\r\nOrigin: http://app.test\r\n"
        "X-WP-Nonce: n0nce\r\nAccept: */*\r\nCookie: b=2\r\nX-Empty:\r\n"
        "x-requested-with: again\r\nX_Forwarded_For: posing\r\nProxy: http://evil:1\r\n"
        "Bad Name: spaced\r\nX(1): paren\r\nRedirect-Status: 404\r\nContent-Length: 3\r\n"
        "Http-Cookie: posing\r\nX-Folded: one\r\n two\r\n");
    const auto env = BuildCGIEnvironment(in);
    const std::vector<std::string> expected = {
        "SERVER_SOFTWARE=Zelmar 1.03 beta",
        // No Content-Type header: neither of its rows.
        "URL=/info.php",
        "PHPRC=/etc/php/8.2/cgi",
        "REDIRECT_STATUS=200",
        "HTTP_REDIRECT_STATUS=200",
        "REDIRECT_URL=/info.php",
        "CONTENT_LENGTH=3",
        "HTTP_CONTENT_LENGTH=3",
        "SERVER_NAME=localhost",
        "SERVER_PROTOCOL=HTTP/1.1",
        "SERVER_PORT=8080",
        "GATEWAY_INTERFACE=CGI/1.1",
        "REQUEST_METHOD=GET",
        "SCRIPT_NAME=/info.php",
        "QUERY_STRING=a=1",
        "REMOTE_ADDR=127.0.0.2",
        "REMOTE_HOST=client.example",
        "SystemRoot=",
        "COMSPEC=",
        "WINDIR=",
        "PATH=/usr/bin:/bin",
        "PATH_INFO=",
        "REQUEST_URI=/info.php?a=1&q=%41%2F",
        "PATH_TRANSLATED=/srv/www/info.php",
        "SCRIPT_FILENAME=/srv/www/info.php",
        "HTTP_ACCEPT=text/html, */*",
        "HTTP_HOST=localhost:8080",
        "HTTP_USER_AGENT=probe",
        "HTTP_COOKIE=a=1; b=2",
        "SERVER_ADDR=127.0.0.1",
        "DOCUMENT_ROOT=/srv/www",
        "SERVER_ADMIN=webmaster@localhost",
        "REMOTE_PORT=40123",
        "HTTP_X_REQUESTED_WITH=XMLHttpRequest, again",
        "HTTP_ORIGIN=http://app.test",
        "HTTP_X_WP_NONCE=n0nce",
        "HTTP_X_EMPTY=",
        "HTTP_HTTP_COOKIE=posing",
        "HTTP_X_FOLDED=one two",
    };
    EXPECT_EQ(env, expected);
}

TEST(CGIEnvironment, ApplicationModeGivesAChunkedBodyItsDecodedLength) {
    TCGIEnvironmentInput in = PhpGet();
    in.RequestMethod = "PUT";
    in.HeaderLines.SetText("Transfer-Encoding: chunked\r\nContent-Type: text/plain\r\n");
    in.BodyLength = 12345;
    EXPECT_EQ(ValueIn(BuildCGIEnvironment(in), "CONTENT_LENGTH"), "");
    in.Application = true;
    const auto env = BuildCGIEnvironment(in);
    EXPECT_EQ(ValueIn(env, "CONTENT_LENGTH"), "12345");
    EXPECT_EQ(ValueIn(env, "HTTP_CONTENT_LENGTH"), "12345");
    // A sent length stays the client's text; no body, no row.
    in.HeaderLines.SetText("Content-Length: 7\r\n");
    EXPECT_EQ(ValueIn(BuildCGIEnvironment(in), "CONTENT_LENGTH"), "7");
    in.HeaderLines.SetText("Transfer-Encoding: chunked\r\n");
    in.BodyLength = 0;
    EXPECT_EQ(ValueIn(BuildCGIEnvironment(in), "CONTENT_LENGTH"), "<absent>");
}

TEST(CGIEnvironment, ApplicationModeServerNameIsTheHostWithoutItsPort) {
    struct Case {
        const char* host;
        std::string localIP, serverName;
    };
    const Case kCases[] = {
        {"example.org:8080", "127.0.0.1", "example.org"},
        {"example.org", "127.0.0.1", "example.org"},
        {"[::1]:8080", "::1", "[::1]"},
        {"[fe80::1]", "::1", "[fe80::1]"},
        {"", "192.168.1.5", "192.168.1.5"},
        {"", "::1", "[::1]"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.host);
        TCGIEnvironmentInput in = PhpGet();
        in.Host = c.host;
        in.LocalIP = c.localIP;
        EXPECT_EQ(ValueIn(BuildCGIEnvironment(in), "SERVER_NAME"), c.host);
        in.Application = true;
        EXPECT_EQ(ValueIn(BuildCGIEnvironment(in), "SERVER_NAME"), c.serverName);
    }
}

TEST(CGIEnvironment, RequestTargetIsTheRequestLinesMiddle) {
    EXPECT_EQ(RequestTargetOf("GET /a%20b?x=%41 HTTP/1.1"), "/a%20b?x=%41");
    EXPECT_EQ(RequestTargetOf("OPTIONS * HTTP/1.1"), "*");
    EXPECT_EQ(RequestTargetOf("GET /old"), "/old");
    EXPECT_EQ(RequestTargetOf("GET"), "");
}

TEST(CGIEnvironment, MissingSourcesGiveEmptyEntriesAndOnlyConditionalRowsCanBeAbsent) {
    TCGIEnvironmentInput in = PhpGet();
    in.ServerSoftware.reset();
    in.PHPSupport = false;
    in.Host.clear();
    in.ServerAdmin.clear();
    const auto env = BuildCGIEnvironment(in);
    EXPECT_EQ(env.front(), "HTTP_CONTENT_TYPE=");
    EXPECT_EQ(env.size(), 48u - 5u);
    for (const char* gone :
         {"SERVER_SOFTWARE", "PHPRC", "REDIRECT_STATUS", "HTTP_REDIRECT_STATUS", "REDIRECT_URL"})
        EXPECT_EQ(ValueIn(env, gone), "<absent>") << gone;
    EXPECT_EQ(ValueIn(env, "HTTP_COOKIE"), "");
    EXPECT_EQ(ValueIn(env, "SERVER_NAME"), "");
    EXPECT_EQ(ValueIn(env, "SERVER_ADMIN"), "");

    // An empty software text is still a server: the row is there, empty.
    in.ServerSoftware = "";
    EXPECT_EQ(BuildCGIEnvironment(in).front(), "SERVER_SOFTWARE=");
}

TEST(CGIEnvironment, EveryMethodGetsTheQueryString) {
    for (const char* method : {"POST", "GET", "HEAD", "post"}) {
        SCOPED_TRACE(method);
        TCGIEnvironmentInput in = PhpGet();
        in.RequestMethod = method;
        in.QueryString = "x=1&y=2";
        const auto env = BuildCGIEnvironment(in);
        const auto names = Names(env);
        EXPECT_EQ(std::count(names.begin(), names.end(), "QUERY_STRING"), 1);
        EXPECT_EQ(ValueIn(env, "QUERY_STRING"), "x=1&y=2");
    }
}

TEST(CGIEnvironment, ScriptFileNameAndPathInfoGoWhereTheGatewayExpectsThem) {
    struct Case {
        const char* name;
        std::string program, file, scriptName, pathInfo;
        bool phpSupport;
        std::string scriptFilename;
    };
    const Case kCases[] = {
        {"program with extra path", "/srv/www/bin/Tool.EXE", "/srv/www/bin/Tool.EXE",
         "/bin/Tool.EXE", "/extra/", true, "/srv/www/bin/Tool.EXE"},
        {"php script itself", "/usr/bin/php-cgi", "/srv/www/info.php", "/info.php", "", true,
         "/srv/www/info.php"},
        // php-cgi walks back from here to the script and keeps the rest.
        {"php script with path info", "/usr/bin/php-cgi", "/srv/www/info.php", "/info.php", "/a/b",
         true, "/srv/www/info.php/a/b"},
        {"php script with path info, no PHP rows", "/usr/bin/php-cgi", "/srv/www/info.php",
         "/info.php", "/a/b", false, "/srv/www/info.php"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TCGIEnvironmentInput in = PhpGet();
        in.AScript = c.program;
        in.PHPSupport = c.phpSupport;
        in.RequestPath = "/./" + c.scriptName + c.pathInfo;
        in.ScriptFile = c.file;
        in.ScriptName = c.scriptName;
        in.PathInfo = c.pathInfo;
        const auto env = BuildCGIEnvironment(in);
        EXPECT_EQ(ValueIn(env, "SCRIPT_NAME"), c.scriptName);
        EXPECT_EQ(ValueIn(env, "URL"), c.scriptName);
        EXPECT_EQ(ValueIn(env, "PATH_INFO"), c.pathInfo);
        EXPECT_EQ(ValueIn(env, "SCRIPT_FILENAME"), c.scriptFilename);
        EXPECT_EQ(ValueIn(env, "PATH_TRANSLATED"), c.scriptFilename);
        EXPECT_EQ(ValueIn(env, "REQUEST_URI"), in.RequestPath);
    }
}

TEST(CGIEnvironment, HeaderLookupsIgnoreCaseTrimUnfoldAndFallBackToDashes) {
    TIdHeaderList lines;
    lines.SetText(
        "cache-control:   no-cache  \r\nX-Long: one\r\n two\r\n\tthree\r\n"
        "Name : spaced\r\nAccept-Language: de\r\n");
    EXPECT_EQ(lines.ValueOf("CACHE-CONTROL"), "no-cache");
    EXPECT_EQ(lines.ValueOf("x-long"), "one two three");
    EXPECT_EQ(lines.ValueOf("Name"), "");
    EXPECT_EQ(CGIHeaderValueForKey(lines, "CACHE_CONTROL"), "no-cache");
    EXPECT_EQ(CGIHeaderValueForKey(lines, "HTTP_ACCEPT_LANGUAGE"), "de");
    EXPECT_EQ(CGIHeaderValueForKey(lines, "MISSING_ONE"), "");
}

TEST(CGIEnvironment, NulInAValueCannotAddAVariable) {
    TCGIEnvironmentInput in = PhpGet();
    std::string evil = "Accept: text/html";
    evil.push_back('\0');
    evil += "LD_PRELOAD=/tmp/x.so";
    in.HeaderLines.Add(evil);
    in.RequestPath = std::string("/info.php\0PHPRC=/tmp", 20);
    const auto env = BuildCGIEnvironment(in);
    EXPECT_EQ(ValueIn(env, "HTTP_ACCEPT"), "text/html");
    EXPECT_EQ(ValueIn(env, "REQUEST_URI"), "/info.php");

    // Each entry reaches the child as one C string: none may hold a NUL.
    for (const auto& e : env) {
        EXPECT_EQ(e.find('\0'), std::string::npos) << e;
        EXPECT_EQ(e.rfind("LD_PRELOAD=", 0), std::string::npos);
        EXPECT_NE(e, "PHPRC=/tmp");
    }
}

TEST(CGIEnvironment, ServerVariablesAreOnlyPathAndTheThreeWindowsRows) {
    setenv("SystemRoot", "C:\\WINDOWS", 1);
    setenv("VESKARA_TEST_SECRET", "leak", 1);
    TCGIEnvironmentInput in = PhpGet();
    ReadServerVariables(in);
    EXPECT_EQ(in.SystemRoot, "C:\\WINDOWS");
    EXPECT_EQ(in.Path, getenv("PATH"));
    unsetenv("SystemRoot");
    const auto env = BuildCGIEnvironment(in);
    EXPECT_EQ(ValueIn(env, "SystemRoot"), "C:\\WINDOWS");
    for (const auto& e : env) EXPECT_EQ(e.find("leak"), std::string::npos) << e;
    unsetenv("VESKARA_TEST_SECRET");
}
