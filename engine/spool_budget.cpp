#include "engine/spool_budget.h"

#include "engine/limits.h"
#include "engine/platform/file_system.h"

bool TIdSpoolBudget::TryCharge(uint64_t bytes) {
    const uint64_t bound = Bound();
    uint64_t used = FInUse.load(std::memory_order_relaxed);
    do {
        if (bytes > bound || used > bound - bytes) return false;
    } while (!FInUse.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    const uint64_t now = used + bytes;
    uint64_t peak = FPeak.load(std::memory_order_relaxed);
    while (now > peak && !FPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return true;
}

void TIdSpoolBudget::GiveBack(uint64_t bytes) {
    FInUse.fetch_sub(bytes, std::memory_order_relaxed);
}

std::string TIdSpoolBudget::Describe() const {
    return std::to_string(InUse()) + " of " + std::to_string(Bound()) + " bytes in use";
}

TIdSpoolCharge::TIdSpoolCharge(TIdSpoolCharge&& other) noexcept
    : FBudget(std::move(other.FBudget)), FHeld(other.FHeld) {
    other.FHeld = 0;
}

TIdSpoolCharge& TIdSpoolCharge::operator=(TIdSpoolCharge&& other) noexcept {
    if (this != &other) {
        Release();
        FBudget = std::move(other.FBudget);
        FHeld = other.FHeld;
        other.FHeld = 0;
    }
    return *this;
}

bool TIdSpoolCharge::Add(uint64_t bytes) {
    if (FBudget && !FBudget->TryCharge(bytes)) return false;
    FHeld += bytes;
    return true;
}

void TIdSpoolCharge::Release() {
    if (FBudget && FHeld > 0) FBudget->GiveBack(FHeld);
    FHeld = 0;
}

uint64_t DefaultSpoolBound() {
    const TDiskSpace space = DiskSpaceOfTempFolder();
    return limits::SpoolBoundFor(space.Known, space.FreeBytes);
}
