#include "server/dispatcher.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include <cstdio>
#include <filesystem>

#include "live_server.h"
#include "raw_client.h"

namespace {

const std::string kNotFoundPage =
    "<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>";
const std::string kAccessDeniedPage =
    "<html><head><title>Error</title></head><body><h1>Access denied</h1>\r"
    "You do not have sufficient priviligies to access this document.</body></html>";
const std::string kAuthFailedPage =
    "<html><head><title>Error</title></head><body><h1>Authentication failed</h1>\r"
    "<br><ul><li>Your Serveradministrator!</ul>admin@example.test</body></html>";
const std::string kScriptNotFoundPage =
    "<H1><center>Script not found</center></H1>\rYour server administrator: admin@example.test";

std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7) & 0xff);
    return bytes;
}

std::string EncodeBase64(const std::string& text) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        unsigned value = static_cast<unsigned char>(text[i]) << 16;
        if (i + 1 < text.size()) value |= static_cast<unsigned char>(text[i + 1]) << 8;
        if (i + 2 < text.size()) value |= static_cast<unsigned char>(text[i + 2]);
        out += kAlphabet[(value >> 18) & 63];
        out += kAlphabet[(value >> 12) & 63];
        out += i + 1 < text.size() ? kAlphabet[(value >> 6) & 63] : '=';
        out += i + 2 < text.size() ? kAlphabet[value & 63] : '=';
    }
    return out;
}

int LocalPort(const RawClient& client) {
    sockaddr_in addr = {};
    socklen_t length = sizeof(addr);
    ::getsockname(client.Fd(), reinterpret_cast<sockaddr*>(&addr), &length);
    return ntohs(addr.sin_port);
}

// A web root "www" with a sibling "www2" and a file beside the root, in a
// temporary folder that also holds the log folder.
class DispatcherWire : public ::testing::Test {
  protected:
    void SetUp() override {
        Root = Tmp.Path() + "/www";
        Tmp.Write("www/index.html", "<p>home</p>");
        Tmp.Write("www/docs/index.html", "<p>docs</p>");
        Tmp.Write("www/pic.png", Pattern(512));
        Tmp.Write("www/bin/tool.exe", "#!/bin/sh\necho\n", true);
        Tmp.Write("secret.txt", "secret");
        Tmp.Write("www2/a.txt", "sibling");
        std::filesystem::create_directories(Root + "/empty");
        std::filesystem::create_directories(Tmp.Path() + "/logs");
    }

    std::unique_ptr<LiveServer> Serve(const std::string& root) {
        auto server = std::make_unique<LiveServer>(root, Tmp.Path() + "/logs");
        return server;
    }

    HttpAnswer Ask(LiveServer& server, const std::string& request) {
        return ParseAnswer(Exchange(server.Port(), request));
    }

    TempFolder Tmp;
    std::string Root;
};

}  // namespace

TEST(WebRootContainment, ComparesTheExpandedPathWithTheRootAsWritten) {
    struct Case {
        const char* name;
        const char* path;
        const char* root;
        bool inside;
    };
    const Case kCases[] = {
        {"file below the root", "/srv/www/a.txt", "/srv/www", true},
        {"the root folder itself with its slash", "/srv/www/", "/srv/www", true},
        {"the root folder without a slash", "/srv/www", "/srv/www", false},
        {"sibling whose name begins with the root's", "/srv/www2/a.txt", "/srv/www", false},
        {"outside the root", "/srv/secret.txt", "/srv/www", false},
        {"letter case differs", "/srv/WWW/a.txt", "/srv/www", false},
        {"root with a trailing slash", "/srv/www/a.txt", "/srv/www/", true},
        {"relative root", "/srv/www/a.txt", "srv/www", false},
        {"root holding //", "/srv/www/a.txt", "/srv//www", false},
        {"root holding /./", "/srv/www/a.txt", "/srv/./www", false},
        {"empty root", "/srv/www/a.txt", "", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsInsideWebRoot(c.path, c.root), c.inside);
    }
}

TEST(SecretComparison, MatchesOnlyTheSameBytes) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case kCases[] = {
        {"admin", "admin", true},   {"", "", true},       {"admin", "Admin", false},
        {"admin", "admin ", false}, {"admin", "", false}, {"", "admin", false},
        {"adm", "admin", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(SameSecret(c.a, c.b), c.same);
    }
    EXPECT_FALSE(SameSecret(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST_F(DispatcherWire, FilesAnswerGetHeadAndNotFound) {
    auto server = Serve(Root);
    server->Start();
    RawClient client(server->Port());
    const int clientPort = LocalPort(client);
    client.Send("GET /pic.png HTTP/1.0\r\n\r\n");
    const HttpAnswer get = ParseAnswer(client.ReadAll());
    EXPECT_EQ(get.Status, 200) << get.Head;
    const std::string pngType = server->Active.MimeTable()->TypeForFile("x.png");
    EXPECT_EQ(HeaderValue(get, "Content-Type"), pngType);
    EXPECT_EQ(HeaderValue(get, "Content-Length"), "512");
    EXPECT_EQ(get.Body, Pattern(512));
    const std::vector<std::string> expectedLog = {
        "Command GET /pic.png received from 127.0.0.1:" + std::to_string(clientPort),
        "Serving file " + Root +
            "/pic.png (512 bytes / 512 bytes sent) to 127.0.0.1:" + std::to_string(clientPort),
    };
    EXPECT_EQ(server->Sink.Lines(), expectedLog);

    const HttpAnswer head = Ask(*server, "HEAD /pic.png HTTP/1.0\r\n\r\n");
    EXPECT_EQ(head.Status, 200) << head.Head;
    EXPECT_EQ(HeaderValue(head, "Content-Type"), pngType);
    EXPECT_EQ(HeaderValue(head, "Content-Length"), "512");
    EXPECT_EQ(head.Body, "");

    for (const char* method : {"GET", "HEAD"}) {
        SCOPED_TRACE(method);
        const HttpAnswer missing =
            Ask(*server, std::string(method) + " /missing.html HTTP/1.0\r\n\r\n");
        EXPECT_EQ(missing.Status, 404);
        EXPECT_EQ(missing.Head.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
        // HEAD gets the GET's header, its length included, and no body.
        EXPECT_EQ(HeaderValue(missing, "Content-Length"), std::to_string(kNotFoundPage.size()));
        EXPECT_EQ(missing.Body, std::string(method) == "HEAD" ? "" : kNotFoundPage);
    }
}

TEST_F(DispatcherWire, FolderWithIndexServesItWithoutRedirect) {
    auto server = Serve(Root);
    server->Start();
    for (const char* path : {"/docs", "/docs/"}) {
        SCOPED_TRACE(path);
        const HttpAnswer answer = Ask(*server, std::string("GET ") + path + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(answer.Status, 200) << answer.Head;
        EXPECT_EQ(HeaderValue(answer, "Location"), "");
        EXPECT_EQ(HeaderValue(answer, "Content-Type"), "text/html");
        EXPECT_EQ(answer.Body, "<p>docs</p>");
    }
    const HttpAnswer head = Ask(*server, "HEAD /docs HTTP/1.0\r\n\r\n");
    EXPECT_EQ(head.Status, 200);
    EXPECT_EQ(HeaderValue(head, "Content-Length"), "11");
    EXPECT_EQ(head.Body, "");
    EXPECT_EQ(Ask(*server, "GET / HTTP/1.0\r\n\r\n").Body, "<p>home</p>");

    const HttpAnswer empty = Ask(*server, "GET /empty HTTP/1.0\r\n\r\n");
    EXPECT_EQ(empty.Status, 404);
    EXPECT_EQ(empty.Body, kNotFoundPage);
}

TEST_F(DispatcherWire, DocumentsOutsideTheRootAreDenied) {
    auto server = Serve(Root);
    server->Start();
    // A missing file outside gets the same answer as an existing one.
    for (const char* path : {"/../secret.txt", "/../www2/a.txt", "/%2e%2e/secret.txt",
                             "/../no-such.txt", "/../no-such.php", "/../no-such.exe/x"}) {
        SCOPED_TRACE(path);
        const HttpAnswer answer = Ask(*server, std::string("GET ") + path + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(answer.Status, 403) << answer.Head;
        EXPECT_EQ(answer.Head.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u);
        EXPECT_EQ(answer.Body, kAccessDeniedPage);
    }
}

TEST_F(DispatcherWire, RootNotInExpandedFormDeniesEveryDocument) {
    const std::string relative =
        std::filesystem::relative(Root, std::filesystem::current_path()).string();
    ASSERT_NE(relative.front(), '/');
    struct Case {
        std::string name, root;
        int status;
    };
    const Case kCases[] = {
        {"relative root", relative, 403},
        {"root holding //", Tmp.Path() + "//www", 403},
        {"root holding /./", Tmp.Path() + "/./www", 403},
        {"root with a trailing slash", Root + "/", 200},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto server = Serve(c.root);
        server->Start();
        for (const char* path : {"/pic.png", "/docs", "/"}) {
            SCOPED_TRACE(path);
            const HttpAnswer answer =
                Ask(*server, std::string("GET ") + path + " HTTP/1.0\r\n\r\n");
            EXPECT_EQ(answer.Status, c.status) << answer.Head;
            if (c.status == 403) {
                EXPECT_EQ(answer.Body, kAccessDeniedPage);
            }
        }
    }
}

TEST_F(DispatcherWire, EmptyRootServesNoFileOfTheDisk) {
    auto server = Serve("");
    server->Start();
    const HttpAnswer answer = Ask(*server, "GET " + Tmp.Path() + "/secret.txt HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.Status, 403) << answer.Head;
    EXPECT_EQ(answer.Body, kAccessDeniedPage);
}

TEST_F(DispatcherWire, SessionDocumentsShowTheSessionPageUnlessTheySelectAScript) {
    Tmp.Write("www/session/x", "a file the session page hides");
    auto server = Serve(Root);
    server->Settings.PHPExePath = Tmp.Path() + "/no-php-cgi";
    server->Start();
    for (const char* path : {"/session", "/Sessions", "/session/x"}) {
        SCOPED_TRACE(path);
        const HttpAnswer answer = Ask(*server, std::string("GET ") + path + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(answer.Status, 200) << answer.Head;
        EXPECT_NE(answer.Body.find("<title>Virtual folder</title>"), std::string::npos);
    }
    EXPECT_EQ(Ask(*server, "GET /session.php HTTP/1.0\r\n\r\n").Body, kScriptNotFoundPage);
}

// Every way of naming a script, and the ways of smuggling a file into the
// interpreter or a program: a request runs only the file its path names once
// "." and ".." are resolved, and nothing else of the root.
TEST_F(DispatcherWire, RequestsRunOnlyTheScriptTheirResolvedPathNames) {
    if (access("/usr/bin/php-cgi", X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    // Run, these print EXEC-42 and SH-42; served as files, only their source.
    const std::string exec = "<?php echo \"EXEC-\".(6*7);";
    const std::string shell = "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nSH-%d' 42\n";
    Tmp.Write("www/notes.txt", exec);
    Tmp.Write("www/a.php.txt", exec);
    Tmp.Write("www/x.php", "<?php echo 'X-RAN';");
    Tmp.Write("www/info.php",
              "<?php echo $_SERVER['SCRIPT_NAME'], '|', $_SERVER['PATH_INFO'] ?? '', '|',"
              " $_SERVER['PHP_SELF'];");
    Tmp.Write("www/UP.PHP", "<?php echo 'UPPER-RAN';");
    Tmp.Write("www/tool.sh", shell, true);
    Tmp.Write("www/dir.php/readme.txt", "readme in a folder named like a script");
    Tmp.Write("www/docs/session.html", "<p>a file named session</p>");
    Tmp.Write("outside.php", exec);
    std::filesystem::create_directories(Root + "/cgi");
    for (const char* program : {"/x.exe", "/cgi/tool.exe", "/cgi/TOOL2.EXE"})
        std::filesystem::copy_file(ProbePath(), Root + program);
    auto server = Serve(Root);
    server->Start();

    struct Case {
        const char* target;
        int status;
        std::string body;  // a text the answer's body holds
    };
    const Case kCases[] = {
        // A script's name ahead of ".." does not carry over to the file after it.
        {"/x.php/../notes.txt", 200, exec},
        {"/x.php/%2e%2e/notes.txt", 200, exec},
        {"/x.php%2f..%2fnotes.txt", 200, exec},
        {"/x.exe/../tool.sh", 200, shell},
        {"/x.exe/%2E%2E/tool.sh", 200, shell},
        // A file with a script's name after it, or ".php" inside a name.
        {"/notes.txt/x.php", 404, kScriptNotFoundPage},
        {"/a.php.txt", 200, exec},
        // Scripts, with the rest of the path as path info.
        {"/info.php", 200, "/info.php||/info.php"},
        {"/info.php/a/b", 200, "/info.php|/a/b|/info.php/a/b"},
        {"/x.php/../info.php/c", 200, "/info.php|/c|/info.php/c"},
        {"/UP.PHP", 200, "UPPER-RAN"},
        {"/INFO.PHP", 404, kScriptNotFoundPage},
        {"/cgi/tool.exe/extra", 200, "ENV SCRIPT_NAME=/cgi/tool.exe\n"},
        {"/cgi/tool.exe/extra", 200, "ENV PATH_INFO=/extra\n"},
        {"/cgi/TOOL2.EXE?q=1", 200, "ENV QUERY_STRING=q=1\n"},
        {"/cgi/missing.exe", 404, kScriptNotFoundPage},
        // Folders and files whose names only look like scripts or the session page.
        {"/dir.php/readme.txt", 200, "readme in a folder named like a script"},
        {"/docs/session.html", 200, "<p>a file named session</p>"},
        {"/session", 200, "<title>Virtual folder</title>"},
        {"/session?action=close", 200, "<h1>Session cleared</h1>"},
        // A script outside the root is denied whether or not it is there.
        {"/../outside.php", 403, kAccessDeniedPage},
        {"/%2e%2e/outside.php", 403, kAccessDeniedPage},
        {"/../missing.php", 403, kAccessDeniedPage},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.target);
        const HttpAnswer answer =
            Ask(*server, std::string("GET ") + c.target + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(answer.Status, c.status) << answer.Head;
        EXPECT_NE(answer.Body.find(c.body), std::string::npos) << answer.Body;
        EXPECT_EQ(answer.Body.find("EXEC-42"), std::string::npos);
        EXPECT_EQ(answer.Body.find("SH-42"), std::string::npos);
    }
}

TEST_F(DispatcherWire, MissingInterpreterIsScriptNotFound) {
    Tmp.Write("www/info.php", "<?php echo 1;");
    auto server = Serve(Root);
    server->Settings.PHPExePath = Tmp.Path() + "/no-php-cgi";
    server->Start();
    const HttpAnswer answer = Ask(*server, "GET /info.php HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.Status, 404) << answer.Head;
    EXPECT_EQ(answer.Body, kScriptNotFoundPage);
}

TEST_F(DispatcherWire, AuthenticationAcceptsOnlyTheExactCredentials) {
    struct Case {
        std::string name, requiredUser, requiredPassword;
        // "" sends no Authorization line; after "!" the line's value as it stands.
        std::string credentials;
        bool passes;
    };
    const Case kCases[] = {
        {"no credentials", "admin", "tulvo", "", false},
        {"right credentials", "admin", "tulvo", "admin:tulvo", true},
        {"user name in another letter case", "admin", "tulvo", "Admin:tulvo", false},
        {"wrong password", "admin", "tulvo", "admin:tulv", false},
        {"both required values empty", "", "", "", true},
        {"another scheme", "admin", "tulvo", "!Digest username=\"admin\"", false},
        {"credentials that do not decode", "admin", "tulvo", "!Basic YWJ", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto server = Serve(Root);
        server->Settings.RequireAuthentication = true;
        server->Settings.RequiredUser = c.requiredUser;
        server->Settings.RequiredPassword = c.requiredPassword;
        server->Start();
        std::string request = "GET /pic.png HTTP/1.0\r\n";
        if (!c.credentials.empty() && c.credentials[0] == '!')
            request += "Authorization: " + c.credentials.substr(1) + "\r\n";
        else if (!c.credentials.empty())
            request += "Authorization: Basic " + EncodeBase64(c.credentials) + "\r\n";
        const HttpAnswer answer = Ask(*server, request + "\r\n");
        const auto lines = server->Sink.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].rfind("Command GET /pic.png received from 127.0.0.1:", 0), 0u);
        if (c.passes) {
            EXPECT_EQ(answer.Status, 200) << answer.Head;
            EXPECT_EQ(answer.Body, Pattern(512));
            continue;
        }
        EXPECT_EQ(answer.Status, 401) << answer.Head;
        EXPECT_EQ(answer.Head.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u);
        const std::string last = "\r\nWWW-Authenticate: Basic realm=\"Orrindale HTTP-SERVER\"\r\n";
        ASSERT_GE(answer.Head.size(), last.size());
        EXPECT_EQ(answer.Head.substr(answer.Head.size() - last.size()), last) << answer.Head;
        EXPECT_EQ(answer.Body, kAuthFailedPage);
        EXPECT_EQ(lines.size(), 1u);
    }
}

TEST_F(DispatcherWire, FailedCredentialsGetTheir401WithoutTheBodyBeingRead) {
    auto server = Serve(Root);
    server->Settings.RequireAuthentication = true;
    server->Settings.RequiredUser = "admin";
    server->Settings.RequiredPassword = "tulvo";
    server->Start();
    RawClient client(server->Port());
    client.Send("POST /pic.png HTTP/1.1\r\nAuthorization: Basic " + EncodeBase64("admin:nope") +
                "\r\nExpect: 100-continue\r\nContent-Length: 400000\r\n\r\n");
    std::thread sender([&] { client.Send(std::string(400000, 'b')); });
    const HttpAnswer answer = ParseAnswer(client.ReadAll());
    sender.join();
    // No interim answer: the 401 is the first and only thing the client reads.
    EXPECT_EQ(answer.Head.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << answer.Head;
    EXPECT_EQ(answer.Body, kAuthFailedPage);
    const auto lines = server->Sink.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("Command POST /pic.png received from 127.0.0.1:", 0), 0u);
}

TEST_F(DispatcherWire, LoggingIntoAMissingFolderAnswersInvalidFilename) {
    LiveServer server(Root, Tmp.Path() + "/nologs");
    server.Start();
    const HttpAnswer answer = Ask(server, "GET /pic.png HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.Status, 500) << answer.Head;
    EXPECT_EQ(answer.Body, "Invalid filename");
    const auto lines = server.Sink.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Command GET /pic.png received from ", 0), 0u);
}

TEST_F(DispatcherWire, LoggedRequestPathCannotForgeALine) {
    auto server = Serve(Root);
    server->Start();
    Ask(*server, "GET /x%0D%0AServing%20file%20/etc/passwd HTTP/1.0\r\n\r\n");
    const auto lines = server->Sink.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Command GET /x\\x0D\\x0AServing file /etc/passwd received", 0), 0u)
        << lines[0];
}

TEST(StreamFile, KeepsATypeTheRecordAlreadyHasAndFillsAnEmptyOne) {
    TempFolder tmp;
    const std::string path = tmp.Write("a.png", Pattern(512));
    TIdHTTPServer server;
    server.Bindings.Add("127.0.0.1", 0);
    int64_t sent = 0;
    server.OnCommandGet = [&](TIdPeerThread& thread, TIdHTTPRequestInfo& request,
                              TIdHTTPResponseInfo& response) {
        if (request.RequestPath == "/empty") response.ContentType.clear();
        sent = server.StreamFile(thread, response, path);
    };
    server.SetActive(true);
    const int port = server.Bindings[0].Port;
    const HttpAnswer fresh = ParseAnswer(Exchange(port, "GET /fresh HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(HeaderValue(fresh, "Content-Type"), "text/html");
    EXPECT_EQ(HeaderValue(fresh, "Content-Length"), "512");
    EXPECT_EQ(fresh.Body, Pattern(512));
    EXPECT_EQ(sent, 512);
    const HttpAnswer emptied = ParseAnswer(Exchange(port, "GET /empty HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(HeaderValue(emptied, "Content-Type"), server.ServerMimeTable().TypeForFile("x.png"));
    EXPECT_NE(HeaderValue(emptied, "Content-Type"), "text/html");
    server.SetActive(false);
}

TEST_F(DispatcherWire, FilesOfFourGibibytesAndMoreAnnounceTheirRealLength) {
    // A sparse file costs no disk space; only its announced size matters here.
    const std::string big = Root + "/big.bin";
    {
        std::FILE* f = std::fopen(big.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(ftruncate(fileno(f), 5000000000LL), 0);
        std::fclose(f);
    }
    auto server = Serve(Root);
    server->Start();
    const HttpAnswer head = Ask(*server, "HEAD /big.bin HTTP/1.0\r\n\r\n");
    EXPECT_EQ(head.Status, 200) << head.Head;
    EXPECT_EQ(HeaderValue(head, "Content-Length"), "5000000000");

    RawClient client(server->Port());
    client.Send("GET /big.bin HTTP/1.0\r\n\r\n");
    std::string received;
    char buffer[4096];
    while (received.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(client.Fd(), buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        received.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_NE(received.find("\r\nContent-Length: 5000000000\r\n"), std::string::npos) << received;
    client.Reset();
}

// A PHP application's root under the application's rules: index.php as the
// folder index and front controller, folders redirected to their "/", private
// folders and dotted files kept back, and every method reaching a script.
TEST_F(DispatcherWire, ApplicationRulesRouteIndexFrontControllerRedirectsAndMethods) {
    if (access("/usr/bin/php-cgi", X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    Tmp.Write("www/index.php",
              "<?php echo $_SERVER['REQUEST_METHOD'], '|', $_SERVER['SCRIPT_NAME'], '|',"
              " $_SERVER['PATH_INFO'] ?? '', '|', file_get_contents('php://input');");
    Tmp.Write("www/inc/lib.php", "<?php echo 'LIB-RAN';");
    Tmp.Write("www/inc/.htaccess",
              "<IfModule mod_authz_core.c>\nRequire all denied\n</IfModule>\n");
    Tmp.Write("www/.env", "SECRET=1");
    Tmp.Write("www/docs/page.html", "<p>page</p>");
    std::filesystem::create_directories(Root + "/evil.example/docs");
    auto server = Serve(Root);
    UseApplicationMode(server->Settings);
    // The root's own index.html stands aside, as an application's root has none.
    std::filesystem::remove(Root + "/index.html");
    server->Start();

    struct Case {
        std::string request;
        int status;
        std::string body;  // a text the body holds
        std::string header, value;
    };
    const Case kCases[] = {
        {"GET / HTTP/1.0\r\n\r\n", 200, "GET|/index.php||", "", ""},
        {"GET /blog/hello?x=%41 HTTP/1.0\r\n\r\n", 200, "GET|/index.php||", "", ""},
        {"PUT /api/users/7 HTTP/1.1\r\nContent-Length: 9\r\n\r\n{\"a\":\"b\"}", 200,
         "PUT|/index.php||{\"a\":\"b\"}", "", ""},
        {"DELETE /api/users/7 HTTP/1.1\r\n\r\n", 200, "DELETE|/index.php||", "", ""},
        {"patch /api/users/7 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
         200, "PATCH|/index.php||hi", "", ""},
        {"GET /missing.php HTTP/1.0\r\n\r\n", 404, kScriptNotFoundPage, "", ""},
        {"GET /docs?a=1 HTTP/1.0\r\n\r\n", 301, "", "Location", "/docs/?a=1"},
        {"GET //evil.example/docs HTTP/1.0\r\n\r\n", 301, "", "Location", "/evil.example/docs/"},
        {"GET //docs HTTP/1.0\r\n\r\n", 301, "", "Location", "/docs/"},
        {"GET /.env HTTP/1.0\r\n\r\n", 404, kNotFoundPage, "", ""},
        {"GET /inc/lib.php HTTP/1.0\r\n\r\n", 403, kAccessDeniedPage, "", ""},
        {"GET /session HTTP/1.0\r\n\r\n", 200, "<title>Virtual folder</title>", "", ""},
        {"GET /sessions HTTP/1.0\r\n\r\n", 200, "GET|/index.php||", "", ""},
        {"OPTIONS * HTTP/1.1\r\n\r\n", 204, "", "Allow", "GET, HEAD, POST, OPTIONS"},
        {"OPTIONS /docs/page.html HTTP/1.1\r\n\r\n", 204, "", "Allow", "GET, HEAD, POST, OPTIONS"},
        {"PUT /docs/page.html HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", 405, "Method not allowed",
         "Allow", "GET, HEAD, POST, OPTIONS"},
        {"GE<T / HTTP/1.1\r\n\r\n", 400, "", "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.request);
        const HttpAnswer answer = Ask(*server, c.request);
        EXPECT_EQ(answer.Status, c.status) << answer.Head;
        EXPECT_NE(answer.Body.find(c.body), std::string::npos) << answer.Body;
        if (!c.header.empty()) {
            EXPECT_EQ(HeaderValue(answer, c.header), c.value) << answer.Head;
        }
        EXPECT_EQ(answer.Body.find("LIB-RAN"), std::string::npos);
        EXPECT_EQ(answer.Body.find("SECRET"), std::string::npos);
        if (c.status == 204) {
            EXPECT_EQ(answer.Body, "");
            EXPECT_EQ(HeaderValue(answer, "Content-Length"), "");
        }
    }

    // Off, another method is still refused as before, and the next settings'
    // rules hold from the first request on.
    server->Server->SetActive(false);
    server->Settings.Application = false;
    server->Settings.Fallback.clear();
    server->Start();
    EXPECT_EQ(Ask(*server, "PUT /api HTTP/1.1\r\nContent-Length: 0\r\n\r\n").Status, 501);
    EXPECT_EQ(Ask(*server, "GET /blog/hello HTTP/1.0\r\n\r\n").Status, 404);
}
