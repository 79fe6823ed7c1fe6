#include "engine/platform/clock.h"

#include <atomic>
#include <ctime>
#include <mutex>

namespace {
std::mutex gClockMutex;
std::function<TDateTime()> gTestClock;
std::atomic<bool> gHasTestClock{false};
}  // namespace

TDateTime Now() {
    if (gHasTestClock.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(gClockMutex);
        if (gTestClock) return gTestClock();
    }
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local;
    localtime_r(&ts.tv_sec, &local);
    TDateTime value = 0;
    TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, value);
    TDateTime time = 0;
    TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec < 60 ? local.tm_sec : 59,
                  static_cast<int>(ts.tv_nsec / 1000000), time);
    return value + time;
}

void SetClockForTesting(std::function<TDateTime()> clock) {
    std::lock_guard<std::mutex> lock(gClockMutex);
    gTestClock = std::move(clock);
    gHasTestClock.store(static_cast<bool>(gTestClock), std::memory_order_release);
}

int64_t platform::RealTimeNanoseconds() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t platform::MonotonicMilliseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
