// A PHP application laid out as the common frameworks lay one out (a public/
// folder whose index.php routes every path), served in the application mode
// with one php-cgi per request and with the worker pool, beside php -S with
// the same script as its router: every request gets the same answer.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "live_server.h"
#include "raw_client.h"
#include "server/server_controller.h"

namespace {

namespace fs = std::filesystem;

const std::string kPhpCgi = "/usr/bin/php-cgi";
const std::string kPhp = "/usr/bin/php";

// The front controller: a small router over REQUEST_URI, as the frameworks
// have one, answering JSON. Under php -S a path naming a file is left to the
// server, as the frameworks' own router scripts do.
const char* const kIndexPhp = R"php(<?php
$file = __DIR__ . parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
if (PHP_SAPI === 'cli-server' && is_file($file) && realpath($file) !== __FILE__)
    return false;
$method = $_SERVER['REQUEST_METHOD'];
$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
$body = file_get_contents('php://input');
function answer($status, $data) {
    http_response_code($status);
    header('Content-Type: application/json');
    if ($data !== null) echo json_encode($data, JSON_UNESCAPED_SLASHES), "\n";
}
if ($path === '/old') {
    header('Location: /new', true, 301);
    exit;
}
if (preg_match('#^/users/(\d+)$#', $path, $m) && $method === 'GET') {
    answer(200, ['id' => (int)$m[1], 'name' => 'user ' . $m[1], 'script' => $_SERVER['SCRIPT_NAME']]);
    exit;
}
if ($path === '/api/items') {
    if ($method === 'OPTIONS') {
        header('Allow: GET, POST, OPTIONS');
        http_response_code(204);
        exit;
    }
    if ($method === 'GET') {
        answer(200, ['get' => $_GET, 'uri' => $_SERVER['REQUEST_URI'], 'query' => $_SERVER['QUERY_STRING'],
                     'requested-with' => $_SERVER['HTTP_X_REQUESTED_WITH'] ?? null,
                     'api-key' => $_SERVER['HTTP_X_API_KEY'] ?? null]);
        exit;
    }
    if ($method === 'POST') {
        header('Location: /api/items/9');
        answer(201, ['created' => json_decode($body, true), 'type' => $_SERVER['CONTENT_TYPE'] ?? null]);
        exit;
    }
}
if (preg_match('#^/api/items/(\d+)$#', $path, $m)) {
    if ($method === 'DELETE') {
        http_response_code(204);
        exit;
    }
    if ($method === 'PUT' || $method === 'PATCH') {
        answer(200, ['method' => $method, 'id' => (int)$m[1], 'body' => json_decode($body, true),
                     'length' => $_SERVER['CONTENT_LENGTH'] ?? null]);
        exit;
    }
}
answer(404, ['error' => 'no route', 'method' => $method, 'path' => $path]);
)php";

// What two servers' answers are compared on.
struct TAnswer {
    int Status = 0;
    std::string ContentType, Location, Allow, Body;
    bool operator==(const TAnswer&) const = default;
    friend void PrintTo(const TAnswer& a, std::ostream* os) {
        *os << a.Status << " [" << a.ContentType << "] [" << a.Location << "] [" << a.Allow
            << "] \"" << a.Body << "\"";
    }
};

std::string HeaderIn(const std::string& head, const std::string& name) {
    static const std::regex kLine("\r\n([^:\r\n]+):[ \t]*([^\r\n]*)");
    for (std::sregex_iterator it(head.begin(), head.end(), kLine), end; it != end; ++it) {
        std::string found = (*it)[1];
        if (found.size() == name.size() &&
            std::equal(found.begin(), found.end(), name.begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            return (*it)[2];
    }
    return "";
}

TAnswer Ask(int port, const std::string& request) {
    const std::string raw = Exchange(port, request);
    TAnswer a;
    const std::size_t end = raw.find("\r\n\r\n");
    if (raw.size() < 12 || end == std::string::npos) {
        a.Body = "(no answer: " + raw + ")";
        return a;
    }
    const std::string head = raw.substr(0, end + 2);
    a.Status = std::atoi(raw.c_str() + 9);
    // The media type alone: php -S names a charset for text files, which this
    // server leaves to the file.
    a.ContentType = HeaderIn(head, "Content-Type");
    a.ContentType = a.ContentType.substr(0, a.ContentType.find(';'));
    a.Location = HeaderIn(head, "Location");
    a.Allow = HeaderIn(head, "Allow");
    a.Body = raw.substr(end + 4);
    return a;
}

// php -S on a port the system picks, with the front controller as its router.
class TPhpServer {
  public:
    TPhpServer(const std::string& root, const std::string& router) {
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0) return;
        FPid = fork();
        if (FPid == 0) {
            dup2(err[1], 2);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            execl(kPhp.c_str(), kPhp.c_str(), "-S", "127.0.0.1:0", "-t", root.c_str(),
                  router.c_str(), nullptr);
            _exit(127);
        }
        close(err[1]);
        // It names the port it took on its first line of standard error.
        std::string text;
        static const std::regex kStarted(R"(\(http://127\.0\.0\.1:([0-9]+)\) started)");
        std::smatch m;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::regex_search(text, m, kStarted) &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{err[0], POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) continue;
            char chunk[512];
            const ssize_t n = read(err[0], chunk, sizeof(chunk));
            if (n <= 0) break;
            text.append(chunk, static_cast<std::size_t>(n));
        }
        if (std::regex_search(text, m, kStarted)) Port = std::stoi(m[1]);
        FErr = err[0];
        // Its request lines go on to this pipe; nobody reads them.
        fcntl(FErr, F_SETFL, O_NONBLOCK);
    }
    ~TPhpServer() {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
        if (FErr >= 0) close(FErr);
    }
    // Drops what it logged, so that its pipe never fills.
    void Drain() const {
        char chunk[4096];
        while (read(FErr, chunk, sizeof(chunk)) > 0) {
        }
    }
    int Port = 0;

  private:
    pid_t FPid = -1;
    int FErr = -1;
};

class PhpApplicationWire : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access(kPhpCgi.c_str(), X_OK) != 0 || access(kPhp.c_str(), X_OK) != 0)
            GTEST_SKIP() << "php-cgi or php is not installed";
        Public = Tmp.Path() + "/app/public";
        Tmp.Write("app/public/index.php", kIndexPhp);
        Tmp.Write("app/public/robots.txt", "User-agent: *\n");
        Tmp.Write("app/src/secret.php", "<?php echo 'never served';");
        fs::create_directories(Tmp.Path() + "/logs");
        Controller = std::make_unique<TServerController>(Tmp.Path());
        Controller->Log().SetSink(&Sink);
        Controller->Log().SetLogFilePath(Tmp.Path() + "/logs/server.log");
    }
    void TearDown() override {
        if (Controller) Controller->Log().SetSink(nullptr);
        Controller.reset();
    }
    bool Activate(const std::string& lines) {
        Controller->ConfigPath = Tmp.Write(
            "server.conf", "[CONFIG]\r\nPHP_EXE=" + kPhpCgi + "\r\nAPPLICATION=1\r\n" + lines);
        Controller->FormShow();
        TActivationInput input;
        input.PortText = "0";
        input.RootText = Public;
        return Controller->acActivateExecute(true, input);
    }
    void Deactivate() { Controller->acActivateExecute(false, TActivationInput{}); }
    int Port() { return Controller->HTTPServer().Bindings[0].Port; }

    TempFolder Tmp;
    std::string Public;
    RecordingSink Sink;
    std::unique_ptr<TServerController> Controller;
};

std::string Request(const std::string& method, const std::string& target,
                    const std::string& headers = "", const std::string& body = "") {
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: app.test\r\n" + headers;
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH")
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return request + "Connection: close\r\n\r\n" + body;
}

}  // namespace

TEST_F(PhpApplicationWire, AFrontControllerAnswersEveryRequestAsUnderPhpS) {
    const std::string json = "Content-Type: application/json\r\n";
    const std::vector<std::pair<const char*, std::string>> kRequests = {
        {"a pretty URL", Request("GET", "/users/7")},
        {"a query with % escapes and custom headers",
         Request("GET", "/api/items?q=a%20b%26c&tag=%E2%9C%93&empty=",
                 "X-Requested-With: XMLHttpRequest\r\nX-Api-Key: k-123\r\n")},
        {"POST creating a resource", Request("POST", "/api/items", json, R"({"name":"nine"})")},
        {"PUT", Request("PUT", "/api/items/9", json, R"({"name":"new nine"})")},
        {"PATCH", Request("PATCH", "/api/items/9", json, R"({"done":true})")},
        {"DELETE", Request("DELETE", "/api/items/9")},
        {"OPTIONS", Request("OPTIONS", "/api/items")},
        {"a moved page", Request("GET", "/old")},
        {"the query on the front controller's own name", Request("GET", "/index.php?p=1")},
        {"no route", Request("GET", "/nothing/here?x=%2F")},
        {"a file beside the front controller", Request("GET", "/robots.txt")},
    };
    TPhpServer php(Public, Public + "/index.php");
    ASSERT_GT(php.Port, 0);
    std::vector<TAnswer> expected;
    for (const auto& [name, request] : kRequests) {
        expected.push_back(Ask(php.Port, request));
        php.Drain();
    }
    // What the application itself decides, so that a peer that went wrong
    // cannot make the comparison pass.
    EXPECT_EQ(expected[0].Body, "{\"id\":7,\"name\":\"user 7\",\"script\":\"/index.php\"}\n");
    EXPECT_EQ(expected[2].Status, 201);
    EXPECT_EQ(expected[2].Location, "/api/items/9");
    EXPECT_EQ(expected[7].Status, 301);

    for (const char* workers : {"PHP_WORKERS=0\r\n", "PHP_WORKERS=2\r\n"}) {
        SCOPED_TRACE(workers);
        ASSERT_TRUE(Activate(workers));
        for (std::size_t i = 0; i < kRequests.size(); ++i) {
            SCOPED_TRACE(kRequests[i].first);
            EXPECT_EQ(Ask(Port(), kRequests[i].second), expected[i]);
        }
        // A chunked body reaches the script with its decoded length.
        const TAnswer chunked =
            Ask(Port(),
                "PUT /api/items/9 HTTP/1.1\r\nHost: app.test\r\nContent-Type: application/json\r\n"
                "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                "7\r\n{\"done\"\r\n6\r\n:true}\r\n0\r\n\r\n");
        EXPECT_EQ(chunked.Body,
                  "{\"method\":\"PUT\",\"id\":9,\"body\":{\"done\":true},\"length\":\"13\"}\n");
        // Beside the public folder, nothing of the application is reachable.
        EXPECT_NE(Ask(Port(), Request("GET", "/../src/secret.php")).Body, "never served");
        Deactivate();
    }
}
