#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <thread>
#include <vector>

#include "engine/limits.h"
#include "engine/thread_safety.h"

// One piece of work an accept produced, served by the thread that accepted it.
class TIdPoolJob {
  public:
    virtual ~TIdPoolJob() = default;
    virtual void Run() = 0;
};

// The threads behind a listening server. Idle threads wait in accept
// themselves, so a connection is served by the thread that took it; a thread
// that takes the last waiting place on its source first starts or wakes
// another, so no connection waits behind another. Idle threads beyond Reserve
// end after IdleTime, so a burst's threads and their memory go back. At most
// MaxServing jobs are served at once: at that count no thread waits in accept,
// so further connections stay queued in the kernel until one ends.
//
// Thread safety: Start, StopAccepting and Stop are called by one controlling
// thread; ThreadCount and ServingCount from any thread.
class TIdAcceptPool {
  public:
    enum class TAcceptResult {
        Accepted,  // job is set, or left empty when the connection was given up at once
        TimedOut,  // nothing arrived within the source's accept time-out
        SourceGone,
    };
    // Blocks in accept on one source. It runs without any pool lock held; a
    // job that must be visible to a stop (to be woken by it) is registered
    // before it returns, since the stop waits for every accept to come back.
    using TAccept =
        std::function<TAcceptResult(std::size_t source, std::unique_ptr<TIdPoolJob>& job)>;

    explicit TIdAcceptPool(TAccept accept) : FAccept(std::move(accept)) {}
    // Stop must have returned (or Start never have been called).
    ~TIdAcceptPool() = default;
    TIdAcceptPool(const TIdAcceptPool&) = delete;
    TIdAcceptPool& operator=(const TIdAcceptPool&) = delete;

    // Set these before Start.
    std::size_t Reserve = limits::PoolReserve;
    int IdleTime = limits::PoolIdleTimeMs;
    std::size_t AcceptorsPerSource = limits::AcceptorsPerBinding;
    std::size_t MaxServing = limits::NoConnectionCap;

    // One accepting thread per source. A thread that cannot be started raises;
    // the caller then stops the pool again.
    void Start(std::size_t sources) EXCLUDES(FLock);
    // No accept starts from now on; wake makes the ones in progress return
    // (for sockets: shutting the listeners down). Returns once none is left
    // in accept, so the sources may be closed.
    void StopAccepting(const std::function<void()>& wake) EXCLUDES(FLock);
    // Ends every thread, waiting for the ones still serving.
    void Stop() EXCLUDES(FLock);

    // Threads alive now: serving, accepting or idle.
    std::size_t ThreadCount() const EXCLUDES(FLock);
    std::size_t ServingCount() const EXCLUDES(FLock);

  private:
    // Its fields other than Thread and Self are the pool's, under FLock.
    struct TWorker {
        std::thread Thread;
        std::list<TWorker>::iterator Self;
        std::condition_variable Wake;
        // Set by whoever wakes a parked worker: where it accepts next.
        bool Woken = false;
        std::size_t Source = 0;
        unsigned Generation = 0;
    };

    void WorkerLoop(TWorker* self, std::size_t source) EXCLUDES(FLock);
    bool Obsolete(const TWorker* self) const REQUIRES(FLock);
    bool HasRoomToAccept() const REQUIRES(FLock);
    void StartWorker(std::size_t source) REQUIRES(FLock);
    void EnsureAcceptor(std::size_t source) REQUIRES(FLock);
    bool TakeAcceptPlace(std::size_t& source) REQUIRES(FLock);
    void LeaveAccept(std::size_t source) REQUIRES(FLock);
    bool Park(TWorker* self, TMutexLock& lock, std::size_t& source) REQUIRES(FLock);
    // Takes the worker out of the pool; returns the thread that ended before
    // it, for the caller to join once it has let go of the lock.
    std::thread Retire(TWorker* self) REQUIRES(FLock);

    const TAccept FAccept;

    mutable TMutex FLock;
    // Acceptors left a stopped source, or a worker ended.
    std::condition_variable FChanged;
    std::list<TWorker> FWorkers GUARDED_BY(FLock);
    // Idle workers, the most recently parked last: they are woken first, so
    // the ones at the bottom stay idle long enough to end.
    std::vector<TWorker*> FParked GUARDED_BY(FLock);
    // Per source: workers in accept on it, or on their way there.
    std::vector<std::size_t> FAccepting GUARDED_BY(FLock);
    std::size_t FAcceptingTotal GUARDED_BY(FLock) = 0;
    std::vector<bool> FSourceGone GUARDED_BY(FLock);
    std::size_t FServing GUARDED_BY(FLock) = 0;
    std::size_t FLive GUARDED_BY(FLock) = 0;
    // The last worker that ended, joined by the next one that ends (or by Stop).
    std::thread FEnded GUARDED_BY(FLock);
    // Workers of an earlier start that outlived its stop end instead of accepting.
    unsigned FGeneration GUARDED_BY(FLock) = 0;
    bool FAcceptStopped GUARDED_BY(FLock) = true;
    bool FStopping GUARDED_BY(FLock) = false;
};
