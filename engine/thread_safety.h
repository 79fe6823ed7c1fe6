#pragma once

#include <condition_variable>
#include <mutex>

#include "engine/limits.h"

// Locks the compiler can check: with clang's -Wthread-safety every field
// marked GUARDED_BY(lock) may only be touched with that lock held, and every
// function marked REQUIRES(lock) only be called so. Other compilers see plain
// mutexes.
#if defined(__clang__)
#define VESKARA_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define VESKARA_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) VESKARA_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY VESKARA_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) VESKARA_THREAD_ATTRIBUTE(guarded_by(x))
#define REQUIRES(...) VESKARA_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VESKARA_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VESKARA_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define EXCLUDES(...) VESKARA_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) VESKARA_THREAD_ATTRIBUTE(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS VESKARA_THREAD_ATTRIBUTE(no_thread_safety_analysis)

// The locks below are held only briefly, so a thread that finds one taken
// tries again a few times before it sleeps: a sleep and the wake-up that ends
// it cost far more than the wait.
template <typename Lockable>
void LockSpinningFirst(Lockable& lockable) {
    for (int i = 0; i < limits::ShortLockSpinRounds; ++i) {
        if (lockable.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    lockable.lock();
}

// A std::mutex the analysis knows as a lock.
class CAPABILITY("mutex") TMutex {
  public:
    void lock() ACQUIRE() { LockSpinningFirst(FMutex); }
    void unlock() RELEASE() { FMutex.unlock(); }

  private:
    friend class TMutexLock;
    std::mutex FMutex;
};

// Holds a TMutex for its scope; it can let go and take it again, and waits
// on condition variables with it.
class SCOPED_CAPABILITY TMutexLock {
  public:
    explicit TMutexLock(TMutex& mutex) ACQUIRE(mutex) : FLock(mutex.FMutex, std::defer_lock) {
        LockSpinningFirst(FLock);
    }
    ~TMutexLock() RELEASE() {}
    TMutexLock(const TMutexLock&) = delete;
    TMutexLock& operator=(const TMutexLock&) = delete;

    void Unlock() RELEASE() { FLock.unlock(); }
    void Lock() ACQUIRE() { LockSpinningFirst(FLock); }

    // The wait gives the lock back while it sleeps and holds it again when
    // it returns, so the analysis sees it held throughout. Callers loop on
    // their condition, which the analysis then checks under the lock.
    void Wait(std::condition_variable& changed) { changed.wait(FLock); }
    template <typename Time>
    std::cv_status WaitUntil(std::condition_variable& changed, Time deadline) {
        return changed.wait_until(FLock, deadline);
    }

  private:
    std::unique_lock<std::mutex> FLock;
};

// A recursive mutex the analysis knows as a lock (held again on the same
// thread by handlers that run under it).
class CAPABILITY("mutex") TRecursiveMutex {
  public:
    void lock() ACQUIRE() { LockSpinningFirst(FMutex); }
    void unlock() RELEASE() { FMutex.unlock(); }

  private:
    std::recursive_mutex FMutex;
};

// Holds a TRecursiveMutex for its scope; it can let go and take it again.
class SCOPED_CAPABILITY TRecursiveLock {
  public:
    explicit TRecursiveLock(TRecursiveMutex& mutex) ACQUIRE(mutex) : FMutex(mutex) {
        FMutex.lock();
    }
    ~TRecursiveLock() RELEASE() {
        if (FHeld) FMutex.unlock();
    }
    TRecursiveLock(const TRecursiveLock&) = delete;
    TRecursiveLock& operator=(const TRecursiveLock&) = delete;

    void Unlock() RELEASE() {
        FMutex.unlock();
        FHeld = false;
    }
    void Lock() ACQUIRE() {
        FMutex.lock();
        FHeld = true;
    }

  private:
    TRecursiveMutex& FMutex;
    bool FHeld = true;
};
