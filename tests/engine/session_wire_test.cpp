#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <map>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "engine/http_server.h"
#include "engine/http_session.h"
#include "support/raw_client.h"

namespace {

using namespace std::chrono_literals;

const std::regex kSessionCookieLine(
    "Set-Cookie: IDHTTPSESSIONID=([qwertzuiopasdfghjklyxcvbnmQWERTZUIOPASDFGHJKLYXCVBNM1-9]{15}); "
    "path=/; HttpOnly; SameSite=Strict\r\n");

// A connection from the given loopback address, bound before connecting.
std::unique_ptr<RawClient> ConnectFrom(const char* localIp, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, localIp, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<RawClient>(RawClient::Adopt{fd});
}

bool PortListens(int port) {
    auto client = ConnectFrom("127.0.0.1", port);
    return client != nullptr;
}

struct Reply {
    std::string Header, Body;
    std::vector<std::string> CookieKeys;  // identifiers of the session Set-Cookie lines
    int SetCookieLines = 0;
};

Reply Parse(const std::string& text) {
    Reply r;
    std::size_t end = text.find("\r\n\r\n");
    r.Header = text.substr(0, end == std::string::npos ? text.size() : end + 2);
    if (end != std::string::npos) r.Body = text.substr(end + 4);
    for (std::size_t at = r.Header.find("Set-Cookie:"); at != std::string::npos;
         at = r.Header.find("Set-Cookie:", at + 1))
        ++r.SetCookieLines;
    for (std::sregex_iterator it(r.Header.begin(), r.Header.end(), kSessionCookieLine), last;
         it != last; ++it)
        r.CookieKeys.push_back((*it)[1]);
    return r;
}

class SessionWireTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Server.Bindings.Add("127.0.0.1", 0);
        Server.SetSessionState(true);
        Server.AutoStartSession = true;
        Server.SessionTimeOut = 60000;
        Server.OnSessionStart = [this](TIdHTTPSession&) {
            std::lock_guard<std::mutex> guard(Lock);
            ++Starts;
        };
        Server.OnSessionEnd = [this](TIdHTTPSession& s) {
            std::lock_guard<std::mutex> guard(Lock);
            ++EndsByKey[s.SessionKey];
            EndThreads.push_back(std::this_thread::get_id());
            ListeningAtEnd.push_back(PortListens(FPort));
            Changed.notify_all();
        };
        Server.OnCommandGet = [this](TIdPeerThread& thread, TIdHTTPRequestInfo& request,
                                     TIdHTTPResponseInfo& response) {
            if (Handler) Handler(thread, request, response);
            response.BodyText = request.ActiveSession ? request.ActiveSession->SessionKey : "none";
        };
    }

    int Port() {
        if (!Server.Active()) {
            Server.SetActive(true);
            FPort = Server.Bindings[0].Port;
        }
        return FPort;
    }

    Reply Get(const std::string& headers = "", const char* from = "127.0.0.1",
              const std::string& path = "/") {
        auto client = ConnectFrom(from, Port());
        EXPECT_NE(client, nullptr);
        if (!client) return {};
        client->Send("GET " + path + " HTTP/1.0\r\n" + headers + "\r\n");
        return Parse(client->ReadAll());
    }

    int TotalEnds() {
        int n = 0;
        for (auto& [key, count] : EndsByKey) n += count;
        return n;
    }

    std::mutex Lock;
    std::condition_variable Changed;
    int Starts = 0;
    std::map<std::string, int> EndsByKey;
    std::vector<std::thread::id> EndThreads;
    std::vector<bool> ListeningAtEnd;
    TIdHTTPGetEvent Handler;
    int FPort = 0;
    TIdHTTPServer Server;
};

}  // namespace

TEST_F(SessionWireTest, FirstRequestGetsOneCookieAndTheNextFindsItsSession) {
    Reply first = Get();
    ASSERT_EQ(first.CookieKeys.size(), 1u) << first.Header;
    EXPECT_EQ(first.SetCookieLines, 1);
    const std::string key = first.CookieKeys[0];
    EXPECT_EQ(first.Body, key);

    Reply again = Get("Cookie: IDHTTPSESSIONID=" + key + "\r\n");
    EXPECT_EQ(again.SetCookieLines, 0) << again.Header;
    EXPECT_EQ(again.Body, key);

    // The identifier is found without regard to letter case.
    std::string flipped = key;
    for (char& c : flipped)
        c = std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c);
    Reply flippedReply = Get("Cookie: IDHTTPSESSIONID=" + flipped + "\r\n");
    EXPECT_EQ(flippedReply.SetCookieLines, 0);
    EXPECT_EQ(flippedReply.Body, key);

    std::lock_guard<std::mutex> guard(Lock);
    EXPECT_EQ(Starts, 1);
}

TEST_F(SessionWireTest, SameCookieFromAnotherAddressStartsANewSession) {
    std::vector<std::string> invalid;
    Server.OnInvalidSession = [&](TIdPeerThread&, TIdHTTPRequestInfo& request, TIdHTTPResponseInfo&,
                                  bool&, const std::string& id) {
        invalid.push_back(id + "@" + request.ClientAddress);
    };
    const std::string key = Get().CookieKeys.at(0);
    Reply other = Get("Cookie: IDHTTPSESSIONID=" + key + "\r\n", "127.0.0.2");
    ASSERT_EQ(other.CookieKeys.size(), 1u) << other.Header;
    EXPECT_NE(other.CookieKeys[0], key);
    EXPECT_EQ(other.Body, other.CookieKeys[0]);
    EXPECT_EQ(invalid, (std::vector<std::string>{key + "@127.0.0.2"}));
    // The first session is still there for its own address.
    EXPECT_EQ(Get("Cookie: IDHTTPSESSIONID=" + key + "\r\n").Body, key);
}

TEST_F(SessionWireTest, UnknownFirstCookieFallsThroughToTheSecond) {
    std::vector<std::string> invalid;
    Server.OnInvalidSession = [&](TIdPeerThread&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo&, bool&,
                                  const std::string& id) { invalid.push_back(id); };
    const std::string key = Get().CookieKeys.at(0);
    Reply r = Get("Cookie: IDHTTPSESSIONID=neverIssuedXXXX; idhttpsessionid=" + key + "\r\n");
    EXPECT_EQ(r.Body, key);
    EXPECT_EQ(r.SetCookieLines, 0);
    EXPECT_EQ(invalid, (std::vector<std::string>{"neverIssuedXXXX"}));
}

TEST_F(SessionWireTest, InvalidSessionHandlerCanStopTheRequest) {
    bool handlerRan = false;
    Handler = [&](TIdPeerThread&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo&) { handlerRan = true; };
    Server.OnInvalidSession = [](TIdPeerThread&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo&,
                                 bool& continueProcessing,
                                 const std::string&) { continueProcessing = false; };
    Reply r = Get("Cookie: IDHTTPSESSIONID=neverIssuedXXXX\r\n");
    EXPECT_EQ(r.SetCookieLines, 0);
    EXPECT_FALSE(handlerRan);
    EXPECT_EQ(Server.SessionRegistry().Count(), 0u);
}

TEST_F(SessionWireTest, NoSessionsWhenOffOrWithoutTimeout) {
    for (bool stateOn : {false, true}) {
        SCOPED_TRACE(stateOn ? "timeout 0" : "session state off");
        Server.SetSessionState(stateOn);
        Server.SessionTimeOut = stateOn ? 0 : 60000;
        Reply r = Get();
        EXPECT_EQ(r.SetCookieLines, 0);
        EXPECT_EQ(r.Body, "none");
        Server.SetActive(false);
    }
}

TEST_F(SessionWireTest, IdleSessionEndsOnTheCleanerAfterItsTimeout) {
    Server.SessionTimeOut = 1000;
    const auto started = std::chrono::steady_clock::now();
    const std::string key = Get().CookieKeys.at(0);
    {
        std::unique_lock<std::mutex> lock(Lock);
        ASSERT_TRUE(Changed.wait_for(lock, 30s, [&] { return EndsByKey.count(key) > 0; }));
        EXPECT_NE(EndThreads.at(0), std::this_thread::get_id());
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1000ms);
    Reply after = Get("Cookie: IDHTTPSESSIONID=" + key + "\r\n");
    ASSERT_EQ(after.CookieKeys.size(), 1u);
    EXPECT_NE(after.CookieKeys[0], key);
}

TEST_F(SessionWireTest, StoppingEndsOpenSessionsBeforeTheListenerCloses) {
    Get();
    Get();
    Server.SetActive(false);
    EXPECT_EQ(Server.SessionRegistry().Count(), 0u);
    EXPECT_FALSE(PortListens(FPort));
    std::lock_guard<std::mutex> guard(Lock);
    EXPECT_EQ(TotalEnds(), 2);
    EXPECT_EQ(ListeningAtEnd, (std::vector<bool>{true, true}));
}

// A request holds its session while another request, a sweep that ends all
// and CloseSession end it at the same moment. Each session ends exactly once
// and the holder can still use it.
TEST_F(SessionWireTest, SessionEndedFromEverySideAtOnceEndsOnce) {
    constexpr int kRounds = 25;
    std::mutex holdLock;
    std::condition_variable holdChanged;
    std::string heldKey;
    bool release = false;
    Handler = [&](TIdPeerThread&, TIdHTTPRequestInfo& request, TIdHTTPResponseInfo&) {
        auto session = request.ActiveSession;
        if (!session) return;
        if (request.RequestPath == "/close") {
            session->EndAndRelease();
            return;
        }
        if (request.RequestPath != "/hold") return;
        {
            std::unique_lock<std::mutex> lock(holdLock);
            heldKey = session->SessionKey;
            holdChanged.notify_all();
            holdChanged.wait(lock, [&] { return release; });
        }
        session->LockValues();
        session->SessionValues.SetValue("after", "end");
        std::string text = session->SessionValues.Text();
        session->UnlockValues();
        EXPECT_NE(text.find("after=end"), std::string::npos);
    };
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        {
            std::lock_guard<std::mutex> lock(holdLock);
            heldKey.clear();
            release = false;
        }
        std::thread holder([&] { Get("", "127.0.0.1", "/hold"); });
        std::string key;
        {
            std::unique_lock<std::mutex> lock(holdLock);
            ASSERT_TRUE(holdChanged.wait_for(lock, 30s, [&] { return !heldKey.empty(); }));
            key = heldKey;
        }
        std::latch go(3);
        std::thread closer([&] {
            go.arrive_and_wait();
            Get("Cookie: IDHTTPSESSIONID=" + key + "\r\n", "127.0.0.1", "/close");
        });
        std::thread sweeper([&] {
            go.arrive_and_wait();
            Server.SessionRegistry().SweepSessions(true);
        });
        go.arrive_and_wait();
        Server.CloseSession(key);
        closer.join();
        sweeper.join();
        {
            std::lock_guard<std::mutex> lock(holdLock);
            release = true;
        }
        holdChanged.notify_all();
        holder.join();
        std::lock_guard<std::mutex> guard(Lock);
        EXPECT_EQ(EndsByKey[key], 1);
    }
    Server.SetActive(false);
    std::lock_guard<std::mutex> guard(Lock);
    for (auto& [key, count] : EndsByKey) EXPECT_EQ(count, 1) << key;
    EXPECT_EQ(TotalEnds(), Starts);
}
