#include "engine/tcp_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/base/exceptions.h"
#include "engine/http_server.h"
#include "engine/platform/file_system.h"
#include "engine/transport.h"
#include "support/raw_client.h"

namespace {

constexpr auto kWait = std::chrono::seconds(20);

int BoundPort(TIdTCPServer& server) {
    return server.Bindings[0].Port;
}

// A temporary folder of this test program's own.
class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/veskara-tcp-XXXXXX";
        FPath = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(FPath); }
    std::string File(const std::string& name) const { return FPath + "/" + name; }

  private:
    std::string FPath;
};

}  // namespace

TEST(TcpServer, BindingsReadBackAddressAndChosenPort) {
    TIdTCPServer server;
    server.DefaultPort = 0;
    TIdSocketHandle& all = server.Bindings.Add();
    EXPECT_EQ(all.Port, 0);  // took DefaultPort
    server.DefaultPort = 8081;
    EXPECT_EQ(server.Bindings.Add("127.0.0.1").Port, 8081);
    server.Bindings[1].Port = 0;
    server.SetActive(true);
    EXPECT_TRUE(server.Active());
    EXPECT_EQ(server.Bindings[0].IP, "0.0.0.0");
    EXPECT_GT(server.Bindings[0].Port, 0);
    EXPECT_EQ(server.Bindings[1].IP, "127.0.0.1");
    EXPECT_GT(server.Bindings[1].Port, 0);
    server.SetActive(false);
}

TEST(TcpServer, PortInUseFailsAndUndoesTheActivation) {
    TIdTCPServer first;
    first.Bindings.Add("127.0.0.1", 0);
    first.SetActive(true);
    const int port = BoundPort(first);

    TIdTCPServer second;
    second.Bindings.Add("127.0.0.2", 0);
    second.Bindings.Add("127.0.0.1", port);
    try {
        second.SetActive(true);
        FAIL() << "bound a port in use";
    } catch (const EIdCouldNotBindSocket& e) {
        // Of two bindings, the failure names the one that failed.
        EXPECT_EQ(std::string(e.what()),
                  "Could not bind socket. Address and port are already in use. (127.0.0.1:" +
                      std::to_string(port) + ")");
        EXPECT_STREQ(e.ClassName(), "EIdCouldNotBindSocket");
    }
    EXPECT_FALSE(second.Active());
    // The binding that had succeeded was given up again.
    TIdTCPServer third;
    third.Bindings.Add("127.0.0.2", second.Bindings[0].Port);
    EXPECT_NO_THROW(third.SetActive(true));
}

TEST(TcpServer, TheOneBindingOnEveryAddressKeepsItsFailureTextAndOthersNameTheirs) {
    TIdTCPServer first;
    first.Bindings.Add("0.0.0.0", 0);
    first.SetActive(true);
    const int port = BoundPort(first);
    struct Case {
        const char* name;
        std::vector<std::string> ips;
        std::string named;
    };
    const Case kCases[] = {
        {"every address alone", {"0.0.0.0"}, ""},
        {"one literal", {"127.0.0.1"}, " (127.0.0.1:" + std::to_string(port) + ")"},
        {"every address beside IPv6", {"::", "0.0.0.0"}, " (0.0.0.0:" + std::to_string(port) + ")"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TIdTCPServer second;
        for (const auto& ip : c.ips) second.Bindings.Add(ip, port);
        try {
            second.SetActive(true);
            ADD_FAILURE() << "bound a port in use";
        } catch (const EIdCouldNotBindSocket& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Could not bind socket. Address and port are already in use." + c.named);
        }
        EXPECT_FALSE(second.Active());
    }
}

TEST(TcpServer, IPv6AndIPv4ListenSideBySideOnOnePortAndEachAnswers) {
    // "::" takes IPv6 alone, so 0.0.0.0 binds beside it.
    TIdHTTPServer server;
    server.OnCommandGet = [](TIdPeerThread& thread, TIdHTTPRequestInfo&,
                             TIdHTTPResponseInfo& response) {
        response.BodyText = thread.Connection().PeerBinding().RemoteAddress + " to " +
                            thread.Connection().SocketBinding().IP;
    };
    // The port the system gives "::" may be in use on IPv4 by another test
    // meanwhile: then it is tried again with another.
    int port = 0;
    for (int attempt = 0; attempt < 10 && !server.Active(); ++attempt) {
        server.Bindings.Clear();
        server.Bindings.Add("::", 0);
        server.SetActive(true);
        port = BoundPort(server);
        server.SetActive(false);
        server.Bindings.Clear();
        server.Bindings.Add("::", port);
        server.Bindings.Add("0.0.0.0", port);
        try {
            server.SetActive(true);
        } catch (const EIdCouldNotBindSocket&) {
        }
    }
    ASSERT_TRUE(server.Active());
    EXPECT_EQ(server.Bindings[0].IP, "::");
    EXPECT_EQ(server.Bindings[1].IP, "0.0.0.0");
    EXPECT_EQ(EndpointText(server.Bindings[0].IP, port), "[::]:" + std::to_string(port));
    for (const char* ip : {"::1", "127.0.0.1"}) {
        SCOPED_TRACE(ip);
        RawClient client(port, ip);
        ASSERT_TRUE(client.Connected());
        client.Send("GET / HTTP/1.0\r\n\r\n");
        const std::string answer = client.ReadAll();
        EXPECT_NE(answer.find(std::string("\r\n\r\n") + ip + " to " + ip), std::string::npos)
            << answer;
    }
    server.SetActive(false);
}

TEST(TcpServer, AnAddressThisMachineLacksIsLeftOutAndNoAddressAtAllFails) {
    // 198.51.100.0/24 is set aside for documentation; no machine has it.
    TIdTCPServer server;
    server.Bindings.Add("198.51.100.7", 0);
    server.Bindings.Add("127.0.0.1", 0);
    server.SetActive(true);
    EXPECT_NE(server.Bindings[0].NotListening, "");
    EXPECT_EQ(server.Bindings[1].NotListening, "");
    RawClient client(server.Bindings[1].Port);
    EXPECT_TRUE(client.Connected());
    server.SetActive(false);

    TIdTCPServer none;
    none.Bindings.Add("198.51.100.7", 0);
    EXPECT_THROW(none.SetActive(true), EIdCouldNotBindSocket);
    EXPECT_FALSE(none.Active());
}

TEST(TcpServer, StopEndsAnIdleConnectionAndThePortCanBeBoundAgainAtOnce) {
    std::promise<void> connected, disconnected;
    TIdTCPServer server;
    server.Bindings.Add("127.0.0.1", 0);
    server.OnConnect = [&](TIdPeerThread&) { connected.set_value(); };
    server.OnDisconnect = [&](TIdPeerThread&) { disconnected.set_value(); };
    server.SetActive(true);
    const int port = BoundPort(server);
    RawClient client(port);
    ASSERT_TRUE(client.Connected());
    ASSERT_EQ(connected.get_future().wait_for(kWait), std::future_status::ready);
    EXPECT_NO_THROW(server.SetActive(false));
    EXPECT_EQ(disconnected.get_future().wait_for(std::chrono::seconds(0)),
              std::future_status::ready);
    EXPECT_TRUE(client.WaitClosed());

    TIdTCPServer again;
    again.Bindings.Add("127.0.0.1", port);
    EXPECT_NO_THROW(again.SetActive(true));
}

TEST(TcpServer, EveryConnectionIsServedWhileOthersAreStillBusy) {
    // Each handler waits until all of them have started: with any queueing
    // behind a busy connection this would never finish.
    constexpr int kClients = 8;
    std::mutex lock;
    std::condition_variable changed;
    int started = 0;
    TIdHTTPServer server;
    server.Bindings.Add("127.0.0.1", 0);
    server.OnCommandGet = [&](TIdPeerThread&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& response) {
        std::unique_lock<std::mutex> guard(lock);
        ++started;
        changed.notify_all();
        bool all = changed.wait_for(guard, kWait, [&] { return started >= kClients; });
        response.BodyText = all ? "together" : "alone";
    };
    server.SetActive(true);
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < kClients; ++i)
        answers.push_back(std::async(std::launch::async, [port = BoundPort(server)] {
            return Exchange(port, "GET / HTTP/1.0\r\n\r\n");
        }));
    for (auto& a : answers) {
        std::string text = a.get();
        EXPECT_EQ(text.substr(text.size() - 8), "together");
    }
    // Threads of finished connections are reused for the next ones.
    for (int i = 0; i < 3; ++i) {
        {
            std::lock_guard<std::mutex> guard(lock);
            started = kClients - 1;
        }
        std::string text = Exchange(BoundPort(server), "GET / HTTP/1.0\r\n\r\n");
        EXPECT_EQ(text.substr(text.size() - 8), "together");
    }
}

TEST(TcpServer, BurstThreadsOnEveryBindingEndWhenIdleDownToTheReserve) {
    // Every connection of the burst is held until all of them are being
    // served at once, on both bindings; then they close and the pool must
    // give its extra threads back.
    constexpr int kPerBinding = 25;
    std::mutex lock;
    std::condition_variable changed;
    int started = 0;
    bool release = false;
    TIdTCPServer server;
    server.Bindings.Add("127.0.0.1", 0);
    server.Bindings.Add("127.0.0.2", 0);
    server.PoolReserve = 4;
    server.PoolIdleTime = 100;
    server.OnConnect = [&](TIdPeerThread&) {
        std::unique_lock<std::mutex> guard(lock);
        ++started;
        changed.notify_all();
        changed.wait_for(guard, kWait, [&] { return release; });
    };
    server.SetActive(true);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kPerBinding; ++i) {
        clients.push_back(std::make_unique<RawClient>(server.Bindings[0].Port, "127.0.0.1"));
        clients.push_back(std::make_unique<RawClient>(server.Bindings[1].Port, "127.0.0.2"));
    }
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, kWait, [&] { return started == 2 * kPerBinding; }));
        EXPECT_GT(server.PoolThreadCount(), static_cast<std::size_t>(2 * kPerBinding));
        release = true;
        changed.notify_all();
    }
    for (auto& client : clients) EXPECT_TRUE(client->WaitClosed());

    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (server.PoolThreadCount() > server.PoolReserve &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(server.PoolThreadCount(), server.PoolReserve);
    // Both bindings still have a thread waiting for them.
    for (int b = 0; b < 2; ++b) {
        RawClient late(server.Bindings[b].Port, b == 0 ? "127.0.0.1" : "127.0.0.2");
        EXPECT_TRUE(late.WaitClosed());
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(started, 2 * kPerBinding + 2);
    }
    server.SetActive(false);
    EXPECT_EQ(server.PoolThreadCount(), 0u);
}

TEST(TcpConnection, ReadLineEndsAtLfDropsCrAndLimitsTheLength) {
    auto pair = MakeConnectionPair();
    const std::string longest(16384, 'a');
    pair.Peer->Send("one\r\ntwo\nthree\r\r\n" + longest + "\r\n" + longest + "b\r\nrest");
    EXPECT_EQ(pair.Connection->ReadLine(), "one");
    EXPECT_EQ(pair.Connection->ReadLine(), "two");
    EXPECT_EQ(pair.Connection->ReadLine(), "three\r");
    EXPECT_EQ(pair.Connection->ReadLine(), longest);
    try {
        pair.Connection->ReadLine();
        FAIL() << "line over the limit was read";
    } catch (const EIdReadLnMaxLineLengthExceeded& e) {
        EXPECT_STREQ(e.what(), "Max line length exceeded.");
    }
}

TEST(TcpConnection, HeaderLinesStopAtTheEmptyLineAndLoseOneOfTwoDots) {
    auto pair = MakeConnectionPair();
    pair.Peer->Send("A: 1\r\n..B\r\n.C\r\n\r\nbody");
    TStringList lines;
    pair.Connection->ReadHeaderLines(lines);
    EXPECT_EQ(lines.Text(), "A: 1\r\n.B\r\n.C\r\n");
    TStringStream rest;
    pair.Connection->ReadIntoStream(rest, 4);
    EXPECT_EQ(rest.DataString(), "body");
}

TEST(TcpConnection, ReadIntoStreamReadsExactlyOrUntilTheClose) {
    {
        auto pair = MakeConnectionPair();
        pair.Peer->Send("12345678");
        TStringStream exact;
        pair.Connection->ReadIntoStream(exact, 5);
        EXPECT_EQ(exact.DataString(), "12345");
        pair.Peer->ShutdownSend();
        TStringStream rest;
        pair.Connection->ReadIntoStream(rest, -1);
        EXPECT_EQ(rest.DataString(), "678");
        // Once the close was seen, nothing can be sent any more.
        EXPECT_THROW(pair.Connection->Transport().Send("x", 1, false), EIdConnClosedGracefully);
        EXPECT_FALSE(pair.Connection->IsConnected());
    }
    {
        auto pair = MakeConnectionPair();
        pair.Peer->Send("abc");
        pair.Peer->ShutdownSend();
        TStringStream shortBody;
        EXPECT_THROW(pair.Connection->ReadIntoStream(shortBody, 10), EIdConnClosedGracefully);
        EXPECT_THROW(pair.Connection->ReadLine(), EIdConnClosedGracefully);
    }
}

TEST(TcpConnection, HeldBackSendsGoOutWithTheNextAndDroppedConnectionsRefuseSends) {
    auto pair = MakeConnectionPair();
    TIdTransport& transport = pair.Connection->Transport();
    transport.Send("a\r\n", 3, true);
    transport.Send("b", 1, false);
    pair.Connection->DropConnection();
    EXPECT_EQ(pair.Peer->ReadAll(), "a\r\nb");
    EXPECT_THROW(transport.Send("x", 1, false), EIdClosedSocket);
}

TEST(TcpConnection, SendFileSendsTheFileAfterAHeldBackHeader) {
    TempDir dir;
    const std::string path = dir.File("data.bin");
    std::string content;
    for (int i = 0; i < 100000; ++i) content.push_back(static_cast<char>(i * 7));
    std::ofstream(path, std::ios::binary) << content;
    auto pair = MakeConnectionPair();
    auto received = std::async(std::launch::async, [&] { return pair.Peer->ReadAll(); });
    TIdTransport& transport = pair.Connection->Transport();
    transport.Send("head\r\n", 6, true);
    const TReadFile file(path);
    EXPECT_EQ(transport.SendFile(file.Handle(), 0, file.Size()), 100000);
    EXPECT_EQ(transport.SendFile(file.Handle(), 99990, 10), 10);
    pair.Connection->DropConnection();
    EXPECT_EQ(received.get(), "head\r\n" + content + content.substr(99990));
}

TEST(TcpServer, ClientResettingDuringALargeFileLeavesTheServerRunning) {
    TempDir dir;
    const std::string path = dir.File("large.bin");
    {
        std::ofstream out(path, std::ios::binary);
        std::string block(1 << 20, 'x');
        for (int i = 0; i < 64; ++i) out << block;
    }
    std::promise<std::string> outcome;
    std::atomic<bool> sentAll{false};
    std::atomic<int> ended{0};
    TIdHTTPServer server;
    server.Bindings.Add("127.0.0.1", 0);
    server.OnCommandGet = [&](TIdPeerThread& thread, TIdHTTPRequestInfo& request,
                              TIdHTTPResponseInfo& response) {
        if (request.RequestPath != "/large") {
            response.BodyText = "alive";
            return;
        }
        server.StreamFile(thread, response, path);
        response.AfterWrite = [&](int64_t) { sentAll = true; };
    };
    // The first connection to end is the one that asked for the large file.
    server.OnDisconnect = [&](TIdPeerThread&) {
        if (ended++ == 0) outcome.set_value(sentAll ? "sent all" : "ended midway");
    };
    server.SetActive(true);
    {
        RawClient client(BoundPort(server));
        client.Send("GET /large HTTP/1.0\r\n\r\n");
        char buffer[4096];
        ASSERT_GT(::recv(client.Fd(), buffer, sizeof(buffer), 0), 0);
        client.Reset();
    }
    auto result = outcome.get_future();
    ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(result.get(), "ended midway");
    std::string text = Exchange(BoundPort(server), "GET /small HTTP/1.0\r\n\r\n");
    EXPECT_EQ(text.substr(text.size() - 5), "alive");
    EXPECT_NO_THROW(server.SetActive(false));
}

// At the cap no further connection is taken: it waits in the listener's
// queue while the open ones are served, and is taken once one of them ends.
TEST(TcpServer, PastTheConnectionCapTheNextClientWaitsUntilOneCloses) {
    constexpr int kCap = 3;
    std::mutex lock;
    std::condition_variable changed;
    int connected = 0;
    int released = 0;
    TIdTCPServer server;
    server.Bindings.Add("127.0.0.1", 0);
    server.MaxConnections = kCap;
    server.OnConnect = [&](TIdPeerThread&) {
        std::unique_lock<std::mutex> guard(lock);
        const int mine = ++connected;
        changed.notify_all();
        changed.wait_for(guard, kWait, [&] { return released >= mine; });
    };
    server.SetActive(true);
    EXPECT_EQ(server.ConnectionCap(), static_cast<std::size_t>(kCap));
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kCap + 2; ++i)
        clients.push_back(std::make_unique<RawClient>(server.Bindings[0].Port, "127.0.0.1"));
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, kWait, [&] { return connected == kCap; }));
    // Bounded look for a fourth connection that must not come.
    EXPECT_FALSE(
        changed.wait_for(guard, std::chrono::milliseconds(300), [&] { return connected > kCap; }));
    for (int closed = 1; closed <= 2; ++closed) {
        released = closed;
        changed.notify_all();
        ASSERT_TRUE(changed.wait_for(guard, kWait, [&] { return connected == kCap + closed; }));
    }
    released = kCap + 2;
    changed.notify_all();
    guard.unlock();
    for (auto& client : clients) EXPECT_TRUE(client->WaitClosed());
    server.SetActive(false);
}

// A client at its own cap: a new connection of its own takes the place of
// its idle kept one, or waits while none is idle, and a client from another
// address is served at once throughout.
TEST(TcpServer, AClientAtItsCapGivesUpItsIdleConnectionOrWaitsAndOthersAreServedAtOnce) {
    std::mutex lock;
    std::condition_variable changed;
    int holding = 0;
    bool release = false;
    std::vector<std::string> atCap;
    TIdHTTPServer server;
    server.Bindings.Add("127.0.0.1", 0);
    server.KeepAlive = true;
    server.MaxConnectionsPerClient = 2;
    server.ClientWaitTime = 60000;
    server.OnClientAtCap = [&](const std::string& client, std::size_t cap) {
        std::lock_guard<std::mutex> guard(lock);
        atCap.push_back(client + " " + std::to_string(cap));
    };
    server.OnCommandGet = [&](TIdPeerThread&, TIdHTTPRequestInfo& request,
                              TIdHTTPResponseInfo& response) {
        if (request.RequestPath == "/hold") {
            std::unique_lock<std::mutex> guard(lock);
            ++holding;
            changed.notify_all();
            changed.wait_for(guard, kWait, [&] { return release; });
        }
        response.BodyText = "ok " + request.RequestPath;
    };
    server.SetActive(true);
    const int port = BoundPort(server);
    const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    const std::string hold = "GET /hold HTTP/1.1\r\nHost: a\r\n\r\n";
    const auto servedAtOnce = [&] {
        const std::string answer = Exchange(port, "GET /other HTTP/1.0\r\n\r\n");
        return answer.find("\r\n\r\nok /other") != std::string::npos;
    };
    const auto waitHolding = [&](int count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kWait, [&] { return holding == count; });
    };

    RawClient kept(port, "127.0.0.1", "127.0.0.2");
    kept.Send(get);
    EXPECT_NE(kept.ReadResponse().find("ok /"), std::string::npos);
    RawClient busy(port, "127.0.0.1", "127.0.0.2");
    busy.Send(hold);
    ASSERT_TRUE(waitHolding(1));
    // The third takes the place of the idle kept one.
    RawClient third(port, "127.0.0.1", "127.0.0.2");
    third.Send(get);
    EXPECT_NE(third.ReadResponse().find("ok /"), std::string::npos);
    EXPECT_TRUE(kept.WaitClosed());
    EXPECT_TRUE(servedAtOnce());

    // Both busy: a fourth waits.
    third.Send(hold);
    ASSERT_TRUE(waitHolding(2));
    RawClient waiting(port, "127.0.0.1", "127.0.0.2");
    waiting.Send(get);
    EXPECT_TRUE(servedAtOnce());
    pollfd nothingYet = {waiting.Fd(), POLLIN, 0};
    EXPECT_EQ(poll(&nothingYet, 1, 300), 0);
    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
        changed.notify_all();
    }
    // The held ones answer; the first to go idle gives the waiting one its place.
    EXPECT_NE(busy.ReadResponse().find("ok /hold"), std::string::npos);
    EXPECT_NE(third.ReadResponse().find("ok /hold"), std::string::npos);
    EXPECT_NE(waiting.ReadResponse().find("ok /"), std::string::npos);
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(atCap, std::vector<std::string>{"127.0.0.2 2"});
    }
    server.SetActive(false);
}
