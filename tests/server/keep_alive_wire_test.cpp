// Kept connections over the wire, through the dispatcher: files, 404s,
// refusals, CGI programs and PHP scripts on one connection.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "live_server.h"
#include "raw_client.h"

namespace {

const std::string kPhp = "/usr/bin/php-cgi";

// Answers read one at a time off one connection, each by its Content-Length.
class AnswerReader {
  public:
    explicit AnswerReader(RawClient& client) : FClient(client) {}
    // False when the connection closed before a whole answer came.
    bool Next(HttpAnswer& answer) {
        std::size_t end;
        while ((end = FPending.find("\r\n\r\n")) == std::string::npos)
            if (!More()) return false;
        const std::string head = FPending.substr(0, end + 2);
        const std::size_t at = head.find("\r\nContent-Length: ");
        const std::size_t length =
            at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 18, nullptr, 10);
        while (FPending.size() < end + 4 + length)
            if (!More()) return false;
        answer = ParseAnswer(FPending.substr(0, end + 4 + length));
        FPending.erase(0, end + 4 + length);
        return true;
    }
    const std::string& Pending() const { return FPending; }

  private:
    bool More() {
        char buffer[65536];
        pollfd wait = {FClient.Fd(), POLLIN, 0};
        if (::poll(&wait, 1, 20000) <= 0) return false;
        const ssize_t n = ::recv(FClient.Fd(), buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        FPending.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    RawClient& FClient;
    std::string FPending;
};

// The value of the Connection line, "(none)" without one.
std::string ConnectionLine(const HttpAnswer& answer) {
    return answer.Head.find("\r\nConnection: ") == std::string::npos
               ? "(none)"
               : HeaderValue(answer, "Connection");
}

class KeepAliveWire : public ::testing::Test {
  protected:
    void SetUp() override {
        Root = Tmp.Path() + "/www";
        Tmp.Write("www/a.txt", "alpha");
        Tmp.Write("www/b.txt", "bravo");
        Tmp.Write("www/hello.php", "<?php echo 'Hello ', $_GET['n'] ?? 'PHP';");
        std::filesystem::create_directories(Tmp.Path() + "/logs");
        std::filesystem::copy_file(ProbePath(), Root + "/probe.exe");
        Server = std::make_unique<LiveServer>(Root, Tmp.Path() + "/logs");
        Server->Server->KeepAlive = true;
        Server->Server->KeepAliveMaxRequests = 5;
        Server->Server->KeepAliveIdleTimeOut = 1000;
    }

    TempFolder Tmp;
    std::string Root;
    std::unique_ptr<LiveServer> Server;
};

struct Step {
    std::string send;
    int answers;
    bool shutdownAfter = false;
};

struct PersistenceCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> statuses;
    std::vector<std::string> connection;  // each answer's Connection line
    std::vector<std::string> bodies;      // "*": not compared
    bool kept;                            // a further request is answered on it
};

TEST_F(KeepAliveWire, ConnectionsStayOpenOrCloseByTheirRules) {
    const bool php = access(kPhp.c_str(), X_OK) == 0;
    Server->Start();
    const std::string get11 = " HTTP/1.1\r\nHost: h\r\n\r\n";
    const PersistenceCase kCases[] = {
        {"HTTP/1.1 is kept by default",
         {{"GET /a.txt" + get11, 1}},
         {200},
         {"(none)"},
         {"alpha"},
         true},
        {"HTTP/1.0 asking for keep-alive",
         {{"GET /a.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 1}},
         {200},
         {"keep-alive"},
         {"alpha"},
         true},
        {"HTTP/1.0 without asking",
         {{"GET /a.txt HTTP/1.0\r\n\r\n", 1}},
         {200},
         {"close"},
         {"alpha"},
         false},
        {"the client says close",
         {{"GET /a.txt HTTP/1.1\r\nConnection: close\r\n\r\n", 1}},
         {200},
         {"close"},
         {"alpha"},
         false},
        {"the client closes its sending side",
         {{"GET /a.txt" + get11, 1, true}},
         {200},
         {"(none)"},
         {"alpha"},
         false},
        {"three pipelined in one send, answered in order",
         {{"GET /b.txt" + get11 + "GET /missing.txt" + get11 + "GET /a.txt" + get11, 3}},
         {200, 404, 200},
         {"(none)", "(none)", "(none)"},
         {"bravo", "*", "alpha"},
         true},
        {"a 404 keeps it", {{"GET /missing.txt" + get11, 1}}, {404}, {"(none)"}, {"*"}, true},
        {"a refusal closes it", {{"BREW /pot" + get11, 1}}, {501}, {"close"}, {"*"}, false},
        {"a malformed request closes it",
         {{"GET /a.txt HTTP/1.1\r\nContent-Length: x\r\n\r\n", 1}},
         {400},
         {"close"},
         {"*"},
         false},
        {"the request cap closes the fifth",
         {{"GET /a.txt" + get11 + "GET /b.txt" + get11, 2},
          {"GET /a.txt" + get11 + "GET /b.txt" + get11 + "GET /a.txt" + get11, 3}},
         {200, 200, 200, 200, 200},
         {"(none)", "(none)", "(none)", "(none)", "close"},
         {"alpha", "bravo", "alpha", "bravo", "alpha"},
         false},
        {"a CGI answer framed by its length",
         {{"GET /probe.exe?x=1" + get11, 1}},
         {200},
         {"(none)"},
         {"*"},
         true},
    };
    auto run = [&](const PersistenceCase& c) {
        SCOPED_TRACE(c.name);
        RawClient client(Server->Port());
        AnswerReader reader(client);
        std::vector<HttpAnswer> answers;
        for (const Step& step : c.steps) {
            client.Send(step.send);
            if (step.shutdownAfter) client.ShutdownSend();
            for (int i = 0; i < step.answers; ++i) {
                HttpAnswer answer;
                ASSERT_TRUE(reader.Next(answer)) << "answer " << answers.size() << " missing";
                answers.push_back(answer);
            }
        }
        ASSERT_EQ(answers.size(), c.statuses.size());
        for (std::size_t i = 0; i < answers.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(answers[i].Status, c.statuses[i]) << answers[i].Head;
            EXPECT_EQ(ConnectionLine(answers[i]), c.connection[i]) << answers[i].Head;
            if (c.bodies[i] != "*") {
                EXPECT_EQ(answers[i].Body, c.bodies[i]);
            }
            // Every answer says how long it is, so the next one can be found.
            EXPECT_NE(answers[i].Head.find("\r\nContent-Length: "), std::string::npos)
                << answers[i].Head;
        }
        EXPECT_EQ(reader.Pending(), "");
        if (c.kept) {
            client.Send("GET /b.txt" + get11);
            HttpAnswer again;
            ASSERT_TRUE(reader.Next(again)) << "closed after all";
            EXPECT_EQ(again.Body, "bravo");
        } else {
            EXPECT_TRUE(client.WaitClosed());
        }
    };
    for (const auto& c : kCases) run(c);
    if (php) {
        run({"a PHP answer framed by its length",
             {{"GET /hello.php?n=Ann" + get11 + "GET /hello.php" + get11, 2}},
             {200, 200},
             {"(none)", "(none)"},
             {"Hello Ann", "Hello PHP"},
             true});
    }
}

TEST_F(KeepAliveWire, AnIdleConnectionClosesAfterItsIdleTime) {
    Server->Start();
    RawClient client(Server->Port());
    AnswerReader reader(client);
    client.Send("GET /a.txt HTTP/1.1\r\n\r\n");
    HttpAnswer answer;
    ASSERT_TRUE(reader.Next(answer));
    const auto answered = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.WaitClosed());
    // Closed by the idle time (1 s here), not by the header's (30 s).
    const auto waited = std::chrono::steady_clock::now() - answered;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST_F(KeepAliveWire, TheHeaderTimeStartsWithEachRequestsFirstByte) {
    Server->Server->HeaderTimeOut = 600;
    Server->Server->KeepAliveIdleTimeOut = 5000;
    Server->Start();
    RawClient client(Server->Port());
    AnswerReader reader(client);
    client.Send("GET /a.txt HTTP/1.1\r\n\r\n");
    HttpAnswer answer;
    ASSERT_TRUE(reader.Next(answer));
    // Longer than the header time, shorter than the idle time: the next
    // request is still read whole.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    client.Send("GET /b.txt HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(reader.Next(answer));
    EXPECT_EQ(answer.Body, "bravo");
    // A request that starts and stalls gets its 408 from its own first byte.
    client.Send("GET /a.txt HTTP/1.1\r\n");
    ASSERT_TRUE(reader.Next(answer));
    EXPECT_EQ(answer.Status, 408);
    EXPECT_TRUE(client.WaitClosed());
}

}  // namespace
