#pragma once

#include <cstdint>

// A clock that only moves forward, for durations: microseconds since an
// arbitrary start (std::chrono::steady_clock's, so instants taken there agree).
int64_t SteadyMicroseconds();

// The wall clock as milliseconds since 1970-01-01 UTC, for time stamps that
// leave the program.
int64_t UnixTimeMilliseconds();
