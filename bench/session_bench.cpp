// Cost of a session cookie lookup and of a session start with few and with
// many open sessions. Both should stay flat as the list grows.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/http_session.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Costs {
    double LookupNs, StartNs;
};

Costs Measure(std::size_t open) {
    TIdHTTPDefaultSessionList list;
    list.SessionTimeout = 1200000;
    std::vector<std::string> keys;
    keys.reserve(open);
    for (std::size_t i = 0; i < open; ++i)
        keys.push_back(list.StartUniqueSession("10.0.0." + std::to_string(i % 250))->SessionKey);

    constexpr int kLookups = 200000;
    std::size_t found = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < kLookups; ++i) {
        std::size_t k = static_cast<std::size_t>(i) * 7919 % open;
        found += list.FindSession(keys[k], "10.0.0." + std::to_string(k % 250)) != nullptr;
    }
    auto t1 = Clock::now();
    if (found != kLookups) std::fprintf(stderr, "lookups missed: %zu\n", kLookups - found);

    // Starts are detached again so that every start meets the same list size.
    constexpr int kStarts = 20000;
    auto t2 = Clock::now();
    for (int i = 0; i < kStarts; ++i) {
        auto s = list.StartUniqueSession("10.0.1.1");
        list.DetachSession(*s);
    }
    auto t3 = Clock::now();
    auto ns = [](auto d, int n) { return std::chrono::duration<double, std::nano>(d).count() / n; };
    return {ns(t1 - t0, kLookups), ns(t3 - t2, kStarts)};
}

// Heap bytes that 100,000 open sessions hold, each with the start time value
// the server window writes, divided by their number.
double BytesPerSession() {
    constexpr std::size_t kOpen = 100000;
    const std::size_t before = mallinfo2().uordblks;
    double perSession;
    {
        TIdHTTPDefaultSessionList list;
        list.SessionTimeout = 1200000;
        list.OnSessionStart = [](TIdHTTPSession& s) {
            s.SessionValues.SetValue("StartTime", "12/24/26 06:33:30");
        };
        for (std::size_t i = 0; i < kOpen; ++i)
            list.StartUniqueSession("10.0.0." + std::to_string(i % 250));
        perSession = static_cast<double>(mallinfo2().uordblks - before) / kOpen;
        list.OnSessionStart = nullptr;
    }
    return perSession;
}

// Sweeps of 100,000 open sessions of which none has expired: their cost
// should not depend on how many are open.
double SweepNs(std::size_t open) {
    TIdHTTPDefaultSessionList list;
    list.SessionTimeout = 1200000;
    for (std::size_t i = 0; i < open; ++i) list.StartUniqueSession("10.0.0.1");
    constexpr int kSweeps = 1000;
    auto t0 = Clock::now();
    for (int i = 0; i < kSweeps; ++i) list.SweepSessions(false);
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kSweeps;
}

}  // namespace

int main() {
    const Costs few = Measure(10);
    const Costs many = Measure(100000);
    std::printf("%-26s %14s %14s %8s\n", "operation", "10 open", "100000 open", "ratio");
    std::printf("%-26s %11.0f ns %11.0f ns %8.2f\n", "cookie lookup", few.LookupNs, many.LookupNs,
                many.LookupNs / few.LookupNs);
    std::printf("%-26s %11.0f ns %11.0f ns %8.2f\n", "session start", few.StartNs, many.StartNs,
                many.StartNs / few.StartNs);
    const double sweepFew = SweepNs(10), sweepMany = SweepNs(100000);
    std::printf("%-26s %11.0f ns %11.0f ns %8.2f\n", "sweep, none expired", sweepFew, sweepMany,
                sweepMany / sweepFew);
    std::printf("heap bytes per open session (with its start time value): %.0f\n",
                BytesPerSession());
    return 0;
}
