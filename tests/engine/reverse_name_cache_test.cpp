#include "engine/reverse_name_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// A name service that answers "name-of-<address>" once let go (at once when
// not held), and counts what it was asked.
struct FakeNameService {
    std::mutex Lock;
    std::condition_variable Released;
    bool Held = false;
    std::map<std::string, int> Asked;

    static TReverseNameCache::TLookup Of(const std::shared_ptr<FakeNameService>& service) {
        return [service](const std::string& address) {
            std::unique_lock lock(service->Lock);
            ++service->Asked[address];
            service->Released.wait(lock, [&] { return !service->Held; });
            return "name-of-" + address;
        };
    }
    void Hold(bool held) {
        {
            std::lock_guard guard(Lock);
            Held = held;
        }
        Released.notify_all();
    }
    int AskedFor(const std::string& address) {
        std::lock_guard guard(Lock);
        return Asked[address];
    }
};

TReverseNameBounds Bounds(int waitMs, int keepMs, std::size_t entries, std::size_t running) {
    TReverseNameBounds b;
    b.WaitMs = waitMs;
    b.KeepMs = keepMs;
    b.Entries = entries;
    b.Running = running;
    return b;
}

}  // namespace

TEST(ReverseNameCache, KeepsAnswersForTheirTimeWithinACountOfAddresses) {
    auto service = std::make_shared<FakeNameService>();
    TReverseNameCache cache(FakeNameService::Of(service), Bounds(10000, 60000, 2, 8));
    EXPECT_EQ(cache.NameOf("10.0.0.1"), "name-of-10.0.0.1");
    EXPECT_EQ(cache.NameOf("10.0.0.1"), "name-of-10.0.0.1");
    EXPECT_EQ(service->AskedFor("10.0.0.1"), 1);
    // A third address makes room by dropping the oldest.
    cache.NameOf("10.0.0.2");
    cache.NameOf("10.0.0.3");
    cache.NameOf("10.0.0.1");
    EXPECT_EQ(service->AskedFor("10.0.0.1"), 2);
    EXPECT_EQ(service->AskedFor("10.0.0.3"), 1);

    TReverseNameCache brief(FakeNameService::Of(service), Bounds(10000, 0, 16, 8));
    brief.NameOf("10.0.0.9");
    brief.NameOf("10.0.0.9");
    EXPECT_EQ(service->AskedFor("10.0.0.9"), 2);
}

TEST(ReverseNameCache, AHangingNameServiceCostsARequestItsWaitAtMostAndIsAskedOnce) {
    auto service = std::make_shared<FakeNameService>();
    service->Hold(true);
    TReverseNameCache cache(FakeNameService::Of(service), Bounds(100, 60000, 16, 2));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cache.NameOf("10.0.0.1"), "10.0.0.1");
    EXPECT_EQ(cache.NameOf("10.0.0.1"), "10.0.0.1");
    EXPECT_EQ(cache.NameOf("10.0.0.2"), "10.0.0.2");
    // Two look-ups run: a third address is not looked up at all.
    EXPECT_EQ(cache.NameOf("10.0.0.3"), "10.0.0.3");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(service->AskedFor("10.0.0.1"), 1);
    EXPECT_EQ(service->AskedFor("10.0.0.3"), 0);

    // The look-up still hangs: the requests after it no longer wait for it,
    // where each would wait the whole bound.
    TReverseNameCache slow(FakeNameService::Of(service), Bounds(1000, 60000, 16, 2));
    EXPECT_EQ(slow.NameOf("10.0.0.9"), "10.0.0.9");
    const auto later = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(slow.NameOf("10.0.0.9"), "10.0.0.9");
    EXPECT_LT(std::chrono::steady_clock::now() - later, std::chrono::seconds(5));

    // Answered late, the name is kept for the next request.
    service->Hold(false);
    std::string name;
    for (int i = 0; i < 500 && name != "name-of-10.0.0.1"; ++i) {
        name = cache.NameOf("10.0.0.1");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(name, "name-of-10.0.0.1");
    EXPECT_EQ(service->AskedFor("10.0.0.1"), 1);
}

TEST(ReverseNameCache, ALookupThatOutlivesTheCacheFindsItGone) {
    auto service = std::make_shared<FakeNameService>();
    service->Hold(true);
    {
        TReverseNameCache cache(FakeNameService::Of(service), Bounds(10, 60000, 16, 8));
        EXPECT_EQ(cache.NameOf("10.0.0.1"), "10.0.0.1");
    }
    service->Hold(false);
    // Nothing to wait on but the service's own use count: the thread lets go of it when done.
    for (int i = 0; i < 2000 && service.use_count() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(service.use_count(), 1);
}
