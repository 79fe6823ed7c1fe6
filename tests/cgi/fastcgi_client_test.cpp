#include "cgi/fastcgi_client.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "cgi/cgi_output.h"
#include "cgi/fastcgi_connection.h"
#include "cgi/fastcgi_remote.h"
#include "cgi/fastcgi_response.h"

namespace {

namespace fs = std::filesystem;

fs::path TempDir(const char* name) {
    std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

TFastCGIAddress UnixAddress(const fs::path& path) {
    TFastCGIAddress address;
    std::string error;
    EXPECT_TRUE(ParseFastCGIAddress("unix:" + path.string(), address, error)) << error;
    return address;
}

// A responder of the test's own on a Unix socket: takes one connection, reads
// the request up to its empty STDIN record, sends the scripted bytes, then
// reads on until the client closes and keeps every record it got.
class TFakeResponder {
  public:
    TFakeResponder(const fs::path& path, std::string reply) : FReply(std::move(reply)) {
        FListener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(listen(FListener, 4), 0);
        FThread = std::thread([this] { Serve(); });
    }
    ~TFakeResponder() {
        Join();
        close(FListener);
    }
    // Waits until the client has closed; Received is complete then.
    void Join() {
        if (FThread.joinable()) FThread.join();
    }
    std::vector<fastcgi::TRecord> Received;

  private:
    void Serve() {
        const int fd = accept(FListener, nullptr, nullptr);
        if (fd < 0) return;
        fastcgi::TRecordReader reader;
        fastcgi::TRecord record;
        char buffer[4096];
        bool replied = false;
        for (ssize_t n; (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;) {
            reader.Feed(buffer, static_cast<std::size_t>(n));
            while (reader.Next(record) == fastcgi::TRecordReader::TStatus::Record) {
                Received.push_back(record);
                if (!replied && record.Type == fastcgi::Stdin && record.Content.empty()) {
                    replied = true;
                    send(fd, FReply.data(), FReply.size(), MSG_NOSIGNAL);
                }
            }
        }
        close(fd);
    }

    std::string FReply;
    int FListener = -1;
    std::thread FThread;
};

}  // namespace

TEST(FastCGIAddress, UnixPathsAndHostPortsAreReadAndTheRestRefused) {
    struct TCase {
        const char* text;
        bool ok;
        bool isUnix;
        std::string where;
        int port;
    };
    const TCase kCases[] = {
        {"unix:/run/php/php8.2-fpm.sock", true, true, "/run/php/php8.2-fpm.sock", 0},
        {"127.0.0.1:9000", true, false, "127.0.0.1", 9000},
        {"localhost:9001", true, false, "localhost", 9001},
        {"[::1]:9000", true, false, "::1", 9000},
        {"unix:", false, false, "", 0},
        {"127.0.0.1", false, false, "", 0},
        {"127.0.0.1:", false, false, "", 0},
        {"127.0.0.1:70000", false, false, "", 0},
        {"127.0.0.1:90x", false, false, "", 0},
        {":9000", false, false, "", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        TFastCGIAddress address;
        std::string error;
        ASSERT_EQ(ParseFastCGIAddress(c.text, address, error), c.ok);
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(address.IsUnix, c.isUnix);
        EXPECT_EQ(c.isUnix ? address.Path : address.Host, c.where);
        EXPECT_EQ(address.Port, c.port);
    }
}

TEST(FastCGIClient, RequestGoesAsBeginParamsAndStdinAndAGarbledAnswerFails) {
    const fs::path dir = TempDir("veskara-fcgi-client");
    const std::string answer = std::string("\1\6\0\1\0\3\0\0abc", 11) + "HTTP/1.0 200 OK\r\n\r\n";
    TFakeResponder responder(dir / "s", answer);
    TFastCGIConnection connection(UnixAddress(dir / "s"));
    TFastCGIRequest request;
    request.Environment = {"REQUEST_METHOD=POST", "CONTENT_LENGTH=5"};
    request.Input = "a=b&c";
    const TFastCGIResult result = SendFastCGIRequest(connection, request, TFastCGIReuse::Kept);
    EXPECT_EQ(result.Outcome, TFastCGIOutcome::Failed);
    EXPECT_EQ(result.Reason, "record of protocol version 72");
    EXPECT_FALSE(connection.IsOpen());
    responder.Join();

    std::vector<std::pair<int, std::string>> seen;
    for (const auto& r : responder.Received) seen.emplace_back(r.Type, r.Content);
    const std::vector<std::pair<int, std::string>> expected = {
        {fastcgi::BeginRequest, std::string("\0\1\1\0\0\0\0\0", 8)},
        {fastcgi::Params, fastcgi::EncodeParams(request.Environment)},
        {fastcgi::Params, ""},
        {fastcgi::Stdin, "a=b&c"},
        {fastcgi::Stdin, ""},
    };
    EXPECT_EQ(seen, expected);
    fs::remove_all(dir);
}

TEST(FastCGIClient, ARequestPastItsTimeOutIsAbortedAndItsConnectionClosed) {
    const fs::path dir = TempDir("veskara-fcgi-client");
    TFakeResponder responder(dir / "s", "");
    TFastCGIConnection connection(UnixAddress(dir / "s"));
    TFastCGIRequest request;
    request.Environment = {"REQUEST_METHOD=GET"};
    request.TimeOutMs = 200;
    const auto start = std::chrono::steady_clock::now();
    const TFastCGIResult result =
        SendFastCGIRequest(connection, request, TFastCGIReuse::OnePerRequest);
    EXPECT_EQ(result.Outcome, TFastCGIOutcome::TimedOut);
    EXPECT_EQ(result.Reason, "no answer within 200 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(connection.IsOpen());
    responder.Join();
    ASSERT_FALSE(responder.Received.empty());
    EXPECT_EQ(responder.Received.back().Type, fastcgi::AbortRequest);
    fs::remove_all(dir);
}

TEST(FastCGIClient, OutputPastABoundAbortsTheRequestSayingWhichAndGivesItsRoomBack) {
    std::string reply;
    fastcgi::AppendRecord(reply, fastcgi::Stdout, 1, "Content-Type: text/plain\r\n\r\n");
    for (int i = 0; i < 5; ++i)
        fastcgi::AppendRecord(reply, fastcgi::Stdout, 1, std::string(60000, 'o'));
    fastcgi::AppendRecord(reply, fastcgi::EndRequest, 1, std::string(8, '\0'));
    struct Case {
        const char* name;
        uint64_t budgetBound, answerBound;
        const char* reason;
    };
    const Case kCases[] = {
        {"the server's spool bound", 100000, UINT64_MAX, "the server's temporary space is full ("},
        {"the answer's own bound", UINT64_MAX, 50000,
         "it wrote more than 50000 bytes, the most one answer may hold"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = TempDir("veskara-fcgi-client");
        TFakeResponder responder(dir / "s", reply);
        TFastCGIConnection connection(UnixAddress(dir / "s"));
        auto budget = std::make_shared<TIdSpoolBudget>(c.budgetBound);
        TFastCGIRequest request;
        request.Environment = {"REQUEST_METHOD=GET"};
        request.OutputMemoryBound = 1024;
        request.SpoolBudget = budget;
        request.OutputMaxBytes = c.answerBound;
        const TFastCGIResult result =
            SendFastCGIRequest(connection, request, TFastCGIReuse::OnePerRequest);
        EXPECT_EQ(result.Outcome, TFastCGIOutcome::Failed);
        EXPECT_TRUE(result.OverBound);
        EXPECT_NE(result.Reason.find(c.reason), std::string::npos) << result.Reason;
        EXPECT_FALSE(connection.IsOpen());
        EXPECT_EQ(budget->InUse(), 0u);
        EXPECT_LE(budget->Peak(), c.budgetBound);
        responder.Join();
        ASSERT_FALSE(responder.Received.empty());
        EXPECT_EQ(responder.Received.back().Type, fastcgi::AbortRequest);
        fs::remove_all(dir);
    }
}

namespace {

// Answers the first request on its connection, then closes that connection
// as the next request arrives, unread (the peer sees a reset), and answers
// whatever comes on a second connection.
void ServeThenResetThenServe(int listener, std::atomic<int>& answered) {
    const auto serveOne = [&](int fd) {
        fastcgi::TRecordReader reader;
        fastcgi::TRecord record;
        char buffer[4096];
        for (ssize_t n; (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;) {
            reader.Feed(buffer, static_cast<std::size_t>(n));
            while (reader.Next(record) == fastcgi::TRecordReader::TStatus::Record) {
                if (record.Type != fastcgi::Stdin || !record.Content.empty()) continue;
                std::string answer;
                const std::string body = "Status: 200\r\n\r\nanswer " + std::to_string(++answered);
                fastcgi::AppendRecord(answer, fastcgi::Stdout, 1, body);
                fastcgi::AppendRecord(answer, fastcgi::EndRequest, 1, std::string(8, '\0'));
                send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                return;
            }
        }
    };
    const int first = accept(listener, nullptr, nullptr);
    serveOne(first);
    pollfd next{first, POLLIN, 0};
    poll(&next, 1, 20000);
    close(first);
    const int second = accept(listener, nullptr, nullptr);
    if (second < 0) return;
    serveOne(second);
    close(second);
}

int ListenOn(const fs::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(listen(fd, 4), 0);
    return fd;
}

}  // namespace

TEST(FastCGIClient, AKeptConnectionResetBeforeAnyAnswerIsSentAgainAndOnePerRequestNeverReuses) {
    const fs::path dir = TempDir("veskara-fcgi-client");
    TFastCGIRequest request;
    request.Environment = {"REQUEST_METHOD=GET"};
    for (const TFastCGIReuse reuse : {TFastCGIReuse::Kept, TFastCGIReuse::OnePerRequest}) {
        const bool keep = reuse == TFastCGIReuse::Kept;
        SCOPED_TRACE(keep ? "kept" : "one per request");
        const fs::path path = dir / (keep ? "kept" : "single");
        const int listener = ListenOn(path);
        std::atomic<int> answered{0};
        std::thread responder(ServeThenResetThenServe, listener, std::ref(answered));
        TFastCGIConnection connection(UnixAddress(path));
        TFastCGIResult first = SendFastCGIRequest(connection, request, reuse);
        ASSERT_EQ(first.Outcome, TFastCGIOutcome::Finished) << first.Reason;
        // Asked to close after its answer, the responder has nothing kept to reset.
        EXPECT_EQ(connection.IsOpen(), keep);
        TFastCGIResult second = SendFastCGIRequest(connection, request, reuse);
        ASSERT_EQ(second.Outcome, TFastCGIOutcome::Finished) << second.Reason;
        EXPECT_EQ(SplitCGIOutput(std::move(second.Output)).Body, "answer 2");
        EXPECT_EQ(connection.IsOpen(), keep);
        connection.Close();
        responder.join();
        close(listener);
    }
    fs::remove_all(dir);
}

namespace {

// Takes one connection and reads it a piece at a time with a pause before
// each (never, with pieces of 0), answering once the empty STDIN record came.
void ServeSlowly(int listener, std::size_t piece, int pauseMs, std::size_t& stdinBytes) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    fastcgi::TRecordReader reader;
    fastcgi::TRecord record;
    std::string buffer(piece == 0 ? 1 : piece, '\0');
    for (bool answered = false; !answered;) {
        if (piece == 0) {
            // Reads nothing until the client gives up and closes.
            pollfd gone{fd, POLLRDHUP, 0};
            poll(&gone, 1, 20000);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        reader.Feed(buffer.data(), static_cast<std::size_t>(n));
        while (reader.Next(record) == fastcgi::TRecordReader::TStatus::Record) {
            if (record.Type != fastcgi::Stdin) continue;
            stdinBytes += record.Content.size();
            if (!record.Content.empty()) continue;
            std::string answer;
            fastcgi::AppendRecord(answer, fastcgi::Stdout, 1, "Status: 200\r\n\r\ntaken");
            fastcgi::AppendRecord(answer, fastcgi::EndRequest, 1, std::string(8, '\0'));
            send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            answered = true;
        }
    }
    close(fd);
}

}  // namespace

TEST(FastCGIClient, ABodyTakenSlowlyIsNeverCutOffButAResponderTakingNoneOfItIs) {
    const fs::path dir = TempDir("veskara-fcgi-client");
    const std::string body(2u << 20, 'u');
    TFastCGIRequest request;
    request.Environment = {"REQUEST_METHOD=PUT", "CONTENT_LENGTH=" + std::to_string(body.size())};
    request.Input = body;
    request.TimeOutMs = 300;
    {
        // 64 KiB every 25 ms: the hand-over takes longer than the time-out.
        const int listener = ListenOn(dir / "slow");
        std::size_t taken = 0;
        std::thread responder(ServeSlowly, listener, 65536, 25, std::ref(taken));
        TFastCGIConnection connection(UnixAddress(dir / "slow"));
        TFastCGIResult result =
            SendFastCGIRequest(connection, request, TFastCGIReuse::OnePerRequest);
        responder.join();
        close(listener);
        ASSERT_EQ(result.Outcome, TFastCGIOutcome::Finished) << result.Reason;
        EXPECT_EQ(SplitCGIOutput(std::move(result.Output)).Body, "taken");
        EXPECT_EQ(taken, body.size());
    }
    {
        const int listener = ListenOn(dir / "stalled");
        std::size_t taken = 0;
        std::thread responder(ServeSlowly, listener, 0, 0, std::ref(taken));
        TFastCGIConnection connection(UnixAddress(dir / "stalled"));
        const TFastCGIResult result =
            SendFastCGIRequest(connection, request, TFastCGIReuse::OnePerRequest);
        EXPECT_EQ(result.Outcome, TFastCGIOutcome::TimedOut);
        EXPECT_EQ(result.Reason, "took none of the request's input for 300 ms");
        EXPECT_FALSE(connection.IsOpen());
        responder.join();
        close(listener);
    }
    fs::remove_all(dir);
}

// A real php-fpm, started with a pool file of its own on a socket in a
// temporary folder (as root it needs -R).
class PhpFpmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FDir = TempDir("veskara-fpm-test");
        const std::string fpm = "/usr/sbin/php-fpm8.2";
        if (!fs::exists(fpm)) GTEST_SKIP() << "php-fpm is not installed";
        std::ofstream(FDir / "fpm.conf")
            << "[global]\nerror_log = " << (FDir / "fpm.log").string()
            << "\ndaemonize = no\n[test]\nlisten = " << (FDir / "fpm.sock").string()
            << "\npm = static\npm.max_children = 2\n";
        std::ofstream(FDir / "post.php")
            << "<?php echo strlen(file_get_contents('php://input')), ' ', $_GET['id'] ?? '-', ' ', "
               "getmypid();";
        FPid = fork();
        if (FPid == 0) {
            const std::string conf = (FDir / "fpm.conf").string();
            execl(fpm.c_str(), fpm.c_str(), "-n", "-F", "-R", "-y", conf.c_str(), nullptr);
            _exit(127);
        }
        // php-fpm says nothing when it is ready; its socket file appearing is the sign.
        for (int i = 0; i < 2000 && !fs::exists(FDir / "fpm.sock"); ++i) usleep(5000);
        ASSERT_TRUE(fs::exists(FDir / "fpm.sock"));
    }
    void TearDown() override {
        StopFpm();
        fs::remove_all(FDir);
    }
    void StopFpm() {
        if (FPid <= 0) return;
        kill(FPid, SIGTERM);
        waitpid(FPid, nullptr, 0);
        FPid = -1;
    }
    TFastCGIRequest Post(const std::string& body) {
        TFastCGIRequest request;
        request.Environment = {"GATEWAY_INTERFACE=CGI/1.1",
                               "REQUEST_METHOD=POST",
                               "SCRIPT_FILENAME=" + (FDir / "post.php").string(),
                               "SCRIPT_NAME=/post.php",
                               "QUERY_STRING=id=7",
                               "CONTENT_LENGTH=" + std::to_string(body.size()),
                               "CONTENT_TYPE=application/octet-stream"};
        request.Input = body;
        return request;
    }

    fs::path FDir;
    pid_t FPid = -1;
};

TEST_F(PhpFpmTest, AKeptConnectionNeverHoldsTheChildARequestOnANewOneWaitsFor) {
    // php-fpm gives a connection one child until it closes. Two requests at
    // once make a connection each; then three at once: two take those, the
    // third waits on a new one for a child, which only a connection let go
    // can free before the third's time-out.
    std::ofstream(FDir / "slow.php") << "<?php usleep(300000); echo getmypid();";
    TFastCGIRemote remote(UnixAddress(FDir / "fpm.sock"));
    TFastCGIRequest slow;
    slow.Environment = {"GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=GET",
                        "SCRIPT_FILENAME=" + (FDir / "slow.php").string(), "SCRIPT_NAME=/slow.php",
                        "QUERY_STRING="};
    slow.TimeOutMs = 4000;
    for (int together : {2, 3}) {
        std::vector<TFastCGIResult> results(together);
        std::vector<std::thread> threads;
        for (int i = 0; i < together; ++i)
            threads.emplace_back([&, i] { results[i] = remote.Run(slow); });
        for (std::thread& t : threads) t.join();
        for (const TFastCGIResult& result : results)
            EXPECT_EQ(result.Outcome, TFastCGIOutcome::Finished)
                << together << " at once: " << result.Reason;
    }
}

TEST_F(PhpFpmTest, LargeBodiesGoThroughOnKeptConnectionsAndAGoneSocketIsNamed) {
    TFastCGIRemote remote(UnixAddress(FDir / "fpm.sock"));
    // Small requests go out whole before php-fpm answers, so their connection
    // is kept and stays with one php-fpm child. A large body can be answered
    // before its closing record went out; that connection is closed instead.
    const std::string small(100, 's');
    const std::string large(3 * 1024 * 1024 + 5, 'b');
    // php-fpm may end a kept connection as a request goes out, which sends that
    // request again on a new one (to either child); so of the two pairs of small
    // requests, at least one pair shows its kept connection.
    std::vector<std::string> pids;
    for (const std::string* body : {&small, &small, &large, &small, &small}) {
        TFastCGIResult result = remote.Run(Post(*body));
        ASSERT_EQ(result.Outcome, TFastCGIOutcome::Finished) << result.Reason;
        const std::string text = SplitCGIOutput(std::move(result.Output)).Body;
        EXPECT_EQ(text.rfind(std::to_string(body->size()) + " 7 ", 0), 0u) << text;
        pids.push_back(text.substr(text.rfind(' ')));
    }
    EXPECT_TRUE(pids[0] == pids[1] || pids[3] == pids[4])
        << pids[0] << pids[1] << " / " << pids[3] << pids[4];

    StopFpm();
    const TFastCGIResult gone = remote.Run(Post("x"));
    EXPECT_EQ(gone.Outcome, TFastCGIOutcome::Failed);
    // php-fpm takes its socket file with it, or leaves it refusing.
    EXPECT_TRUE(gone.Reason == "No such file or directory" || gone.Reason == "Connection refused")
        << gone.Reason;
    EXPECT_EQ(remote.Describe(), "the FastCGI server at unix:" + (FDir / "fpm.sock").string());
}
