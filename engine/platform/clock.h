#pragma once

#include <cstdint>
#include <functional>

#include "engine/base/date_time.h"

// The wall clock, in local time. Tests replace it to reach fixed instants.
TDateTime Now();

// Replaces the clock until reset with an empty function.
void SetClockForTesting(std::function<TDateTime()> clock);

namespace platform {
// Milliseconds of a clock that never jumps, for read deadlines and time-outs.
int64_t MonotonicMilliseconds();
// Nanoseconds since 1970-01-01 UTC, the clock files are dated by.
int64_t RealTimeNanoseconds();
}  // namespace platform
