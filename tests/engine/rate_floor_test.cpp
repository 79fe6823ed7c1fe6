#include "engine/rate_floor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

TEST(RateFloor, FailsOnlyAfterTheGraceWhenTheWindowHoldsTooFewBytes) {
    // 1000 bytes/s over 1 s after 2 s, from time 0.
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, std::size_t>> reads;  // (time, bytes)
        int64_t now;
        int64_t failsAt;
    };
    const Case kCases[] = {
        {"nothing within the grace", {}, 500, 2000},
        // Ahead over the whole time, a pause lasts until the average catches up.
        {"much early, then silence", {{100, 5000}}, 500, 5001},
        {"reads that then stop", {{1800, 2000}, {2000, 400}, {2200, 400}}, 2200, 2801},
        {"a trickle far below", {{1000, 10}, {2500, 10}}, 2500, 2500},
        {"a short burst, then silence", {{100, 1500}}, 500, 2000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TIdRateFloor floor(1000, 1000, 2000, 0);
        for (const auto& [time, bytes] : c.reads) floor.Count(time, bytes);
        EXPECT_EQ(floor.FailsAt(c.now), c.failsAt);
    }
    EXPECT_EQ(TIdRateFloor().FailsAt(5), std::numeric_limits<int64_t>::max());

    // An hour a little above the floor, a read every 100 ms: never cut.
    TIdRateFloor floor(1000, 1000, 2000, 0);
    bool cut = false;
    for (int64_t t = 100; t <= 3600000; t += 100) {
        floor.Count(t, 110);
        cut = cut || floor.FailsAt(t) <= t;
    }
    EXPECT_FALSE(cut);

    // A reader that keeps its own rate above the floor: what the buffers hold
    // at once, then a pause of several windows, and so on, for an hour.
    TIdRateFloor limited(1000, 1000, 2000, 0);
    bool limitedCut = false;
    for (int64_t t = 0; t <= 3600000; t += 6000) {
        limited.Count(t, 7000);
        limitedCut = limitedCut || limited.FailsAt(t) < t + 6000;
    }
    EXPECT_FALSE(limitedCut);
}
