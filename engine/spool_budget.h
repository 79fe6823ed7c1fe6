#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/exceptions.h"

// What all the unlinked temporary files of one server hold together: spooled
// request bodies and spooled CGI, PHP and FastCGI output. Each file charges
// the bytes it is about to write before it writes them, and the charge goes
// back when the file is closed, so the bound holds at every moment and a
// finished request frees its room at once. Any thread may charge and give back.
class TIdSpoolBudget {
  public:
    explicit TIdSpoolBudget(uint64_t bound = UINT64_MAX) : FBound(bound) {}
    TIdSpoolBudget(const TIdSpoolBudget&) = delete;
    TIdSpoolBudget& operator=(const TIdSpoolBudget&) = delete;

    // Takes bytes if the total stays within the bound; false, nothing taken, otherwise.
    bool TryCharge(uint64_t bytes);
    void GiveBack(uint64_t bytes);

    uint64_t Bound() const { return FBound.load(std::memory_order_relaxed); }
    // A new bound applies to charges from now on; what is held stays held.
    void SetBound(uint64_t bound) { FBound.store(bound, std::memory_order_relaxed); }
    uint64_t InUse() const { return FInUse.load(std::memory_order_relaxed); }
    // The most held at once since the budget was made.
    uint64_t Peak() const { return FPeak.load(std::memory_order_relaxed); }
    // "3145728 of 4194304 bytes in use", for the log lines of a refusal.
    std::string Describe() const;

  private:
    std::atomic<uint64_t> FBound;
    std::atomic<uint64_t> FInUse{0};
    std::atomic<uint64_t> FPeak{0};
};

// A spool file that would pass its budget's bound; the message gives the figures.
VESKARA_EXCEPTION(EIdSpoolFull, EIdException)

// One file's share of a budget: what it has charged, given back when it goes
// (or is moved into another holder). Without a budget it only counts.
class TIdSpoolCharge {
  public:
    TIdSpoolCharge() = default;
    explicit TIdSpoolCharge(std::shared_ptr<TIdSpoolBudget> budget) : FBudget(std::move(budget)) {}
    ~TIdSpoolCharge() { Release(); }
    TIdSpoolCharge(TIdSpoolCharge&& other) noexcept;
    TIdSpoolCharge& operator=(TIdSpoolCharge&& other) noexcept;
    TIdSpoolCharge(const TIdSpoolCharge&) = delete;
    TIdSpoolCharge& operator=(const TIdSpoolCharge&) = delete;

    // Takes bytes more; false (nothing taken) when the budget would pass its bound.
    bool Add(uint64_t bytes);
    void Release();

    uint64_t Held() const { return FHeld; }
    const TIdSpoolBudget* Budget() const { return FBudget.get(); }

  private:
    std::shared_ptr<TIdSpoolBudget> FBudget;
    uint64_t FHeld = 0;
};

// The bound a server's budget starts with: a share of what the file system of
// the temporary folder has free at that moment, capped (limits.h).
uint64_t DefaultSpoolBound();
