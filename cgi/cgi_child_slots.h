#pragma once

#include <condition_variable>
#include <mutex>

// Bounds how many CGI children run at once: a run takes a slot before its
// child starts and gives it back once the child has been reaped. Requests past
// the bound wait for a slot, each for at most its own wait. Thread-safe.
class TCGIChildSlots {
  public:
    explicit TCGIChildSlots(int count);
    TCGIChildSlots(const TCGIChildSlots&) = delete;
    TCGIChildSlots& operator=(const TCGIChildSlots&) = delete;

    // Takes a slot, waiting up to waitMs for one; false when none came free.
    bool Acquire(int waitMs);
    void Release();

    int Count() const;
    // A smaller count lets the running children finish; no new one starts
    // until fewer than count run.
    void SetCount(int count);

  private:
    mutable std::mutex FLock;
    // Guarded by FLock.
    int FCount;
    int FInUse = 0;
    std::condition_variable FFreed;
};

// A slot held for one run; given back on every way out.
class TCGIChildSlot {
  public:
    explicit TCGIChildSlot(TCGIChildSlots& pool) : FSlots(pool) {}
    ~TCGIChildSlot() {
        if (FHeld) FSlots.Release();
    }
    TCGIChildSlot(const TCGIChildSlot&) = delete;
    TCGIChildSlot& operator=(const TCGIChildSlot&) = delete;
    bool Acquire(int waitMs) { return FHeld = FSlots.Acquire(waitMs); }

  private:
    TCGIChildSlots& FSlots;
    bool FHeld = false;
};
