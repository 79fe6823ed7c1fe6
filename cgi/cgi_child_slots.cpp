#include "cgi/cgi_child_slots.h"

#include <algorithm>
#include <chrono>

TCGIChildSlots::TCGIChildSlots(int count) : FCount(std::max(count, 1)) {}

bool TCGIChildSlots::Acquire(int waitMs) {
    std::unique_lock lock(FLock);
    const bool free = FFreed.wait_for(lock, std::chrono::milliseconds(std::max(waitMs, 0)),
                                      [this] { return FInUse < FCount; });
    if (!free) return false;
    ++FInUse;
    return true;
}

void TCGIChildSlots::Release() {
    {
        std::lock_guard lock(FLock);
        --FInUse;
    }
    FFreed.notify_one();
}

int TCGIChildSlots::Count() const {
    std::lock_guard lock(FLock);
    return FCount;
}

void TCGIChildSlots::SetCount(int count) {
    {
        std::lock_guard lock(FLock);
        FCount = std::max(count, 1);
    }
    FFreed.notify_all();
}
