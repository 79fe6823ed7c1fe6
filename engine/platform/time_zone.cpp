#include "engine/platform/time_zone.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>

namespace {
std::mutex gQueryMutex;
std::function<bool(int&, int&)> gTestQuery;
std::atomic<bool> gHasTestQuery{false};
}  // namespace

bool QueryUtcBias(int& biasMinutes, int& err) {
    if (gHasTestQuery.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(gQueryMutex);
        if (gTestQuery) return gTestQuery(biasMinutes, err);
    }
    time_t now = time(nullptr);
    tm local;
    errno = 0;
    if (localtime_r(&now, &local) == nullptr) {
        err = errno != 0 ? errno : EOVERFLOW;
        return false;
    }
    // tm_gmtoff already includes daylight saving time when it is in force.
    biasMinutes = static_cast<int>(-local.tm_gmtoff / 60);
    err = 0;
    return true;
}

void SetTimeZoneQueryForTesting(std::function<bool(int&, int&)> query) {
    std::lock_guard<std::mutex> lock(gQueryMutex);
    gTestQuery = std::move(query);
    gHasTestQuery.store(static_cast<bool>(gTestQuery), std::memory_order_release);
}
