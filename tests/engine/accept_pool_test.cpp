#include "engine/accept_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace {

constexpr auto kWait = std::chrono::seconds(20);

// Sources fed by the test: each accept takes the next queued number of its
// source, or times out after AcceptTimeOut, or finds its source closed. Each
// job holds its thread until the test releases it.
class FakeSources {
  public:
    explicit FakeSources(std::size_t count) : FQueues(count), FClosed(count, false) {}

    std::chrono::milliseconds AcceptTimeOut{50};

    TIdAcceptPool::TAccept AcceptFunction() {
        return [this](std::size_t source, std::unique_ptr<TIdPoolJob>& job) {
            return Accept(source, job);
        };
    }

    void Push(std::size_t source, int value) {
        std::lock_guard<std::mutex> guard(FLock);
        FQueues[source].push_back(value);
        FChanged.notify_all();
    }
    void CloseAll() {
        std::lock_guard<std::mutex> guard(FLock);
        FClosed.assign(FClosed.size(), true);
        FChanged.notify_all();
    }
    void Reopen() {
        std::lock_guard<std::mutex> guard(FLock);
        FClosed.assign(FClosed.size(), false);
        FReleaseAll = false;
    }
    // Lets n held jobs end (or every one, now and later, with n < 0).
    void Release(int n) {
        std::lock_guard<std::mutex> guard(FLock);
        if (n < 0)
            FReleaseAll = true;
        else
            FReleases += n;
        FChanged.notify_all();
    }
    bool WaitStarted(std::size_t n) {
        std::unique_lock<std::mutex> guard(FLock);
        return FChanged.wait_for(guard, kWait, [&] { return FStarted.size() >= n; });
    }
    bool WaitFinished(std::size_t n) {
        std::unique_lock<std::mutex> guard(FLock);
        return FChanged.wait_for(guard, kWait, [&] { return FFinished >= n; });
    }
    std::size_t Running() {
        std::lock_guard<std::mutex> guard(FLock);
        return FRunning;
    }
    std::size_t MostRunning() {
        std::lock_guard<std::mutex> guard(FLock);
        return FMostRunning;
    }
    std::size_t InAccept() {
        std::lock_guard<std::mutex> guard(FLock);
        return FInAccept;
    }
    std::size_t Queued(std::size_t source) {
        std::lock_guard<std::mutex> guard(FLock);
        return FQueues[source].size();
    }
    std::vector<int> Started() {
        std::lock_guard<std::mutex> guard(FLock);
        return FStarted;
    }

  private:
    class Job : public TIdPoolJob {
      public:
        Job(FakeSources& owner, int value) : FOwner(owner), FValue(value) {}
        void Run() override { FOwner.RunJob(FValue); }

      private:
        FakeSources& FOwner;
        int FValue;
    };

    TIdAcceptPool::TAcceptResult Accept(std::size_t source, std::unique_ptr<TIdPoolJob>& job) {
        std::unique_lock<std::mutex> guard(FLock);
        ++FInAccept;
        const bool ready = FChanged.wait_for(
            guard, AcceptTimeOut, [&] { return FClosed[source] || !FQueues[source].empty(); });
        --FInAccept;
        if (FClosed[source]) return TIdAcceptPool::TAcceptResult::SourceGone;
        if (!ready) return TIdAcceptPool::TAcceptResult::TimedOut;
        job = std::make_unique<Job>(*this, FQueues[source].front());
        FQueues[source].pop_front();
        return TIdAcceptPool::TAcceptResult::Accepted;
    }

    void RunJob(int value) {
        std::unique_lock<std::mutex> guard(FLock);
        FStarted.push_back(value);
        ++FRunning;
        FMostRunning = std::max(FMostRunning, FRunning);
        FChanged.notify_all();
        FChanged.wait(guard, [&] { return FReleaseAll || FReleases > 0; });
        if (!FReleaseAll) --FReleases;
        --FRunning;
        ++FFinished;
        FChanged.notify_all();
    }

    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::deque<int>> FQueues;
    std::vector<bool> FClosed;
    std::vector<int> FStarted;
    std::size_t FRunning = 0, FMostRunning = 0, FFinished = 0, FInAccept = 0;
    int FReleases = 0;
    bool FReleaseAll = false;
};

void StopPool(TIdAcceptPool& pool, FakeSources& sources) {
    sources.Release(-1);
    pool.StopAccepting([&] { sources.CloseAll(); });
    pool.Stop();
}

}  // namespace

TEST(AcceptPool, EveryJobIsServedWhileOthersOnEverySourceAreStillBusy) {
    constexpr int kPerSource = 20;
    FakeSources sources(2);
    TIdAcceptPool pool(sources.AcceptFunction());
    pool.Start(2);
    for (int i = 0; i < kPerSource; ++i) {
        sources.Push(0, i);
        sources.Push(1, 100 + i);
    }
    // Every job holds its thread, so they can only all start on threads of their own.
    ASSERT_TRUE(sources.WaitStarted(2 * kPerSource));
    EXPECT_EQ(sources.Running(), static_cast<std::size_t>(2 * kPerSource));
    EXPECT_GT(pool.ThreadCount(), static_cast<std::size_t>(2 * kPerSource));
    EXPECT_EQ(pool.ServingCount(), static_cast<std::size_t>(2 * kPerSource));
    StopPool(pool, sources);
    EXPECT_EQ(pool.ThreadCount(), 0u);
}

TEST(AcceptPool, BurstThreadsEndWhenIdleDownToTheReserveAndEverySourceKeepsAnAcceptor) {
    constexpr int kBurst = 30;
    FakeSources sources(2);
    TIdAcceptPool pool(sources.AcceptFunction());
    pool.Reserve = 3;
    pool.IdleTime = 50;
    pool.Start(2);
    for (int i = 0; i < kBurst; ++i) sources.Push(i % 2, i);
    ASSERT_TRUE(sources.WaitStarted(kBurst));
    sources.Release(-1);
    ASSERT_TRUE(sources.WaitFinished(kBurst));

    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (pool.ThreadCount() > pool.Reserve && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LE(pool.ThreadCount(), pool.Reserve);
    // Both sources are still served.
    sources.Push(0, 1000);
    sources.Push(1, 1001);
    EXPECT_TRUE(sources.WaitFinished(kBurst + 2));
    StopPool(pool, sources);
    EXPECT_EQ(pool.ThreadCount(), 0u);
}

TEST(AcceptPool, AtTheServingCapNoThreadAcceptsUntilAJobEnds) {
    constexpr std::size_t kCap = 3;
    constexpr int kJobs = 7;
    FakeSources sources(1);
    TIdAcceptPool pool(sources.AcceptFunction());
    pool.MaxServing = kCap;
    pool.Start(1);
    for (int i = 0; i < kJobs; ++i) sources.Push(0, i);

    ASSERT_TRUE(sources.WaitStarted(kCap));
    // The jobs at the cap hold every place: no thread waits for more meanwhile.
    EXPECT_EQ(sources.InAccept(), 0u);
    EXPECT_EQ(sources.Queued(0), kJobs - kCap);
    // Each job that ends lets exactly one more in.
    for (std::size_t started = kCap + 1; started <= kJobs; ++started) {
        sources.Release(1);
        ASSERT_TRUE(sources.WaitStarted(started));
        EXPECT_LE(sources.Running(), kCap);
    }
    sources.Release(-1);
    ASSERT_TRUE(sources.WaitFinished(kJobs));
    EXPECT_EQ(sources.MostRunning(), kCap);
    StopPool(pool, sources);
}

TEST(AcceptPool, AStoppedPoolStartsAgainWithNoThreadOfItsEarlierRun) {
    FakeSources sources(2);
    TIdAcceptPool pool(sources.AcceptFunction());
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        sources.Reopen();
        pool.Start(2);
        sources.Push(run % 2, run);
        ASSERT_TRUE(sources.WaitStarted(run + 1));
        StopPool(pool, sources);
        EXPECT_EQ(pool.ThreadCount(), 0u);
        EXPECT_EQ(pool.ServingCount(), 0u);
    }
}
