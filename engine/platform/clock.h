#pragma once

#include <functional>

#include "engine/base/date_time.h"

// The wall clock, in local time. Tests replace it to reach fixed instants.
TDateTime Now();

// Replaces the clock until reset with an empty function.
void SetClockForTesting(std::function<TDateTime()> clock);
