#include "engine/http_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <vector>

#include "engine/base/date_time.h"
#include "engine/base/exceptions.h"
#include "engine/http_server.h"
#include "engine/platform/clock.h"
#include "engine/strings.h"

namespace {

// A clock the test moves by hand; restored after each test.
class SessionListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Clock = EncodeDateTime(2024, 3, 1, 12, 0, 0);
        SetClockForTesting([this] { return Clock; });
        List.SessionTimeout = 60000;
        List.OnSessionEnd = [this](TIdHTTPSession& s) { Ended.push_back(s.SessionKey); };
    }
    void TearDown() override { SetClockForTesting(nullptr); }

    void Advance(int64_t ms) { Clock += static_cast<double>(ms) / MSecsPerDay; }

    TDateTime Clock = 0;
    std::vector<std::string> Ended;
    TIdHTTPDefaultSessionList List;
};

}  // namespace

TEST(SessionIdentifier, FifteenCharactersFromTheAlphabetWithoutZero) {
    const std::string alphabet = "qwertzuiopasdfghjklyxcvbnmQWERTZUIOPASDFGHJKLYXCVBNM123456789";
    std::set<char> seen;
    std::set<std::string> ids;
    for (int i = 0; i < 2000; ++i) {
        std::string id = NewSessionIdentifier();
        ASSERT_EQ(id.size(), 15u);
        for (char c : id) {
            ASSERT_NE(alphabet.find(c), std::string::npos) << id;
            seen.insert(c);
        }
        ids.insert(id);
    }
    // 30,000 draws reach every one of the 61 characters, and no identifier repeats.
    EXPECT_EQ(seen.size(), 61u);
    EXPECT_EQ(ids.size(), 2000u);
}

TEST_F(SessionListTest, FindIgnoresCaseMatchesAddressAndRefreshesLastUsed) {
    auto s = List.StartSession("127.0.0.1", "AbcDefGhiJklMno");
    Advance(5000);
    EXPECT_EQ(List.FindSession("abcdefghijklmno", "127.0.0.1"), s);
    EXPECT_DOUBLE_EQ(s->LastUsed.load(), Clock);
    EXPECT_EQ(List.FindSession("ABCDEFGHIJKLMNO", "127.0.0.2"), nullptr);
    // An empty address matches a session of any address.
    EXPECT_EQ(List.FindSession("abcDEFghiJKLmno", ""), s);
    EXPECT_EQ(List.FindSession("abcdefghijklmn", ""), nullptr);
}

TEST_F(SessionListTest, FirstMatchInListOrderWinsAndSurvivesRemovals) {
    auto first = List.StartSession("10.0.0.1", "sameKeySameKeyX");
    auto second = List.StartSession("10.0.0.2", "SAMEKEYSAMEKEYX");
    auto third = List.StartSession("10.0.0.1", "samekeysamekeyx");
    EXPECT_EQ(List.FindSession("samekeysamekeyx", ""), first);
    EXPECT_EQ(List.FindSession("samekeysamekeyx", "10.0.0.2"), second);
    List.DetachSession(*first);
    EXPECT_EQ(List.FindSession("samekeysamekeyx", "10.0.0.1"), third);
    EXPECT_EQ(List.FindSession("samekeysamekeyx", ""), second);
    EXPECT_EQ(List.Count(), 2u);
    // Detaching ends nothing.
    EXPECT_TRUE(Ended.empty());
}

TEST_F(SessionListTest, ExpiryComparesIdleMillisecondsWithTheTimeout) {
    struct Case {
        const char* name;
        int64_t idleMs;
        bool expired;
    };
    const Case kCases[] = {
        {"idle exactly the timeout", 60000, false},
        {"one millisecond more", 60001, true},
        {"clock set back", -5000, false},
        // A 32-bit count would wrap to a negative value here.
        {"thirty days idle", 30LL * 86400000, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto s = List.StartSession("127.0.0.1", NewSessionIdentifier());
        Advance(c.idleMs);
        EXPECT_EQ(s->IsExpired(), c.expired);
        Advance(-c.idleMs);
    }
}

TEST_F(SessionListTest, SweepEndsOnlyExpiredSessionsNewestFirst) {
    auto old1 = List.StartSession("a", "old1old1old1old");
    auto old2 = List.StartSession("a", "old2old2old2old");
    Advance(50000);
    auto fresh = List.StartSession("a", "freshfreshfresh");
    Advance(20000);
    List.SweepSessions(false);
    EXPECT_EQ(Ended, (std::vector<std::string>{"old2old2old2old", "old1old1old1old"}));
    EXPECT_EQ(List.Count(), 1u);
    EXPECT_EQ(List.FindSession("old1old1old1old", ""), nullptr);
    // The ended session stays a valid object for whoever still holds it.
    EXPECT_EQ(old1->SessionKey, "old1old1old1old");
    EXPECT_EQ(old1->OwnerList.load(), nullptr);
    List.SweepSessions(true);
    EXPECT_EQ(Ended.back(), "freshfreshfresh");
    EXPECT_EQ(List.Count(), 0u);
}

// The expiry sweep walks a long list in steps and lets go of the lock between
// them; sessions that leave the list under it, even the very next one it
// would look at, must neither be missed nor ended twice.
TEST_F(SessionListTest, SweepOfAManySessionListEndsEachExpiredOneOnceNewestFirst) {
    constexpr int kCount = 2000;
    std::vector<std::string> keys;
    for (int i = 0; i < kCount; ++i) keys.push_back(Format("k%014d", i));
    std::vector<TIdHTTPSessionPtr> sessions;
    for (int i = 0; i < kCount; ++i) sessions.push_back(List.StartSession("a", keys[i]));
    Advance(70000);
    // Every third session was just used, so it stays.
    for (int i = 2; i < kCount; i += 3) ASSERT_NE(List.FindSession(keys[i], ""), nullptr);

    // Ending session i also closes session i - 1, the next one the sweep would visit.
    List.OnSessionEnd = [&](TIdHTTPSession& s) {
        Ended.push_back(s.SessionKey);
        const int i = std::stoi(s.SessionKey.substr(1));
        if (i % 10 == 0 && i > 0 && (i - 1) % 3 != 2) sessions[i - 1]->EndAndRelease();
    };
    List.SweepSessions(false);

    std::vector<std::string> expected;
    for (int i = kCount - 1; i >= 0; --i) {
        if (i % 3 == 2) continue;
        expected.push_back(keys[i]);
    }
    EXPECT_EQ(List.Count(), static_cast<std::size_t>(kCount / 3));
    std::vector<std::string> sortedEnded = Ended, sortedExpected = expected;
    std::sort(sortedEnded.begin(), sortedEnded.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(sortedEnded, sortedExpected) << "each expired session ends exactly once";
    // Apart from the ones closed from a handler, the sweep's own order is newest first.
    std::vector<std::string> swept;
    for (const std::string& key : Ended) {
        const int i = std::stoi(key.substr(1));
        if (!(i % 10 == 9 && i + 1 < kCount)) swept.push_back(key);
    }
    EXPECT_TRUE(std::is_sorted(swept.rbegin(), swept.rend()));
    // The handler uses this test's locals; the fixture's list outlives them.
    List.OnSessionEnd = nullptr;
}

TEST_F(SessionListTest, EveryWayOfEndingFiresTheEndEventOnce) {
    auto s = List.StartSession("a", "onceonceonceonc");
    s->EndAndRelease();
    s->EndAndRelease();
    List.SweepSessions(true);
    List.EndAllSessions();
    EXPECT_EQ(Ended.size(), 1u);
    EXPECT_EQ(List.Count(), 0u);

    auto t = List.StartSession("a", "twicetwicetwice");
    List.EndAllSessions();
    t->EndAndRelease();
    EXPECT_EQ(Ended.size(), 2u);
}

TEST_F(SessionListTest, EndHandlerMayUseTheListAndSessionsItStartsAreEndedToo) {
    bool started = false;
    List.OnSessionEnd = [&](TIdHTTPSession& s) {
        Ended.push_back(s.SessionKey);
        List.FindSession("anything", "");
        if (!started) {
            started = true;
            List.StartSession("b", "lateStartedOnex");
        }
    };
    List.StartSession("a", "firstfirstfirst");
    List.EndAllSessions();
    EXPECT_EQ(Ended, (std::vector<std::string>{"firstfirstfirst", "lateStartedOnex"}));
    EXPECT_EQ(List.Count(), 0u);
}

TEST_F(SessionListTest, StartHandlerThatRaisesAbandonsTheSession) {
    List.OnSessionStart = [](TIdHTTPSession&) { throw std::runtime_error("no"); };
    EXPECT_THROW(List.StartUniqueSession("127.0.0.1"), std::runtime_error);
    EXPECT_EQ(Ended.size(), 1u);
    EXPECT_EQ(List.Count(), 0u);
}

TEST_F(SessionListTest, EndHandlerThatRaisesLeavesTheSessionListedButNotFound) {
    List.OnSessionEnd = [this](TIdHTTPSession& s) {
        Ended.push_back(s.SessionKey);
        throw std::runtime_error("end failed");
    };
    auto s = List.StartSession("a", "stubbornstubbor");
    EXPECT_THROW(s->EndAndRelease(), std::runtime_error);
    EXPECT_EQ(List.Count(), 1u);
    EXPECT_EQ(List.FindSession("stubbornstubbor", ""), nullptr);
    // Removed later without a second event.
    List.EndAllSessions();
    EXPECT_EQ(List.Count(), 0u);
    EXPECT_EQ(Ended.size(), 1u);
}

TEST_F(SessionListTest, AddedSessionJoinsOnceAndGetsItsEndEvent) {
    auto s = std::make_shared<TIdHTTPSession>(nullptr, "a", "handMadeSession");
    List.AddSession(s);
    List.AddSession(s);
    EXPECT_EQ(List.Count(), 1u);
    EXPECT_EQ(List.FindSession("handmadesession", "a"), s);
    List.EndAllSessions();
    EXPECT_EQ(Ended, (std::vector<std::string>{"handMadeSession"}));
}

TEST(SessionServer, CloseSessionEndsAnySessionOfThatIdentifierOnce) {
    TIdHTTPServer server;
    int ends = 0;
    server.SessionRegistry().OnSessionEnd = [&](TIdHTTPSession&) { ++ends; };
    auto s = server.SessionRegistry().StartSession("127.0.0.9", "closeMeCloseMeX");
    EXPECT_FALSE(server.CloseSession("noSuchSessionX"));
    EXPECT_TRUE(server.CloseSession("CLOSEMECLOSEMEX"));
    EXPECT_FALSE(server.CloseSession("closeMeCloseMeX"));
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(server.SessionRegistry().Count(), 0u);
}

TEST(SessionServer, SessionStateCanChangeOnlyWhileStopped) {
    TIdHTTPServer server;
    server.Bindings.Add("127.0.0.1", 0);
    server.OnCommandGet = [](TIdPeerThread&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo&) {};
    server.SetSessionState(true);
    // A timeout of 0 at activation switches sessions off.
    server.SetActive(true);
    EXPECT_FALSE(server.SessionState());
    EXPECT_THROW(server.SetSessionState(true), EIdHTTPCannotSwitchSessionStateWhenActive);
    server.SetActive(false);
    server.SetSessionState(true);
    EXPECT_TRUE(server.SessionState());
}

// Beyond the bound a new session first ends the oldest session nobody has
// used since its start, and only when there is none the least recently used
// one, each with its end event before the new one enters the list.
TEST_F(SessionListTest, AFullListEndsANeverUsedSessionFirstThenTheLeastRecentlyUsed) {
    List.MaxSessions = 3;
    for (const char* key : {"aaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbb", "ccccccccccccccc"})
        List.StartSession("h", key);
    for (const char* key : {"aaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbb", "ccccccccccccccc"})
        ASSERT_NE(List.FindSession(key, "h"), nullptr);
    struct Step {
        const char* start;
        const char* ended;
    };
    const Step kSteps[] = {
        {"ddddddddddddddd", "aaaaaaaaaaaaaaa"},  // all used: the least recently used
        {"eeeeeeeeeeeeeee", "ddddddddddddddd"},  // a never-used one, though it is newer
        {"fffffffffffffff", "eeeeeeeeeeeeeee"},
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.start);
        Ended.clear();
        List.StartSession("h", step.start);
        EXPECT_EQ(Ended, std::vector<std::string>{step.ended});
        EXPECT_EQ(List.Count(), 3u);
    }
    EXPECT_EQ(List.FindSession("aaaaaaaaaaaaaaa", ""), nullptr);
    EXPECT_NE(List.FindSession("bbbbbbbbbbbbbbb", "h"), nullptr);
    EXPECT_NE(List.FindSession("ccccccccccccccc", "h"), nullptr);
}

// Sessions are kept in order of last use, so a sweep looks at the expired
// ones and at one more per list, however many sessions are open.
TEST_F(SessionListTest, SweepLooksOnlyAtTheExpiredSessionsAtTheFront) {
    class CountingSession : public TIdHTTPSession {
      public:
        CountingSession(std::string key, int& looks)
            : TIdHTTPSession(nullptr, "h", std::move(key)), FLooks(looks) {}
        bool IsExpired() override {
            ++FLooks;
            return TIdHTTPSession::IsExpired();
        }

      private:
        int& FLooks;
    };
    int looks = 0;
    auto add = [&](int i) {
        List.AddSession(std::make_shared<CountingSession>(Format("k%014d", i), looks));
    };
    for (int i = 0; i < 10; ++i) add(i);
    Advance(50000);
    for (int i = 10; i < 3000; ++i) add(i);
    // A session found again moves behind the fresh ones' expiry.
    ASSERT_NE(List.FindSession(Format("k%014d", 3), ""), nullptr);
    Advance(20000);
    List.SweepSessions(false);
    EXPECT_EQ(Ended.size(), 9u);
    EXPECT_EQ(Ended.front(), Format("k%014d", 9));
    EXPECT_LE(looks, 2 * 9 + 2);
    EXPECT_EQ(List.Count(), 2991u);
}
