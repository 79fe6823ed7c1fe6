#pragma once

#include <functional>

// The platform's zone state at the current moment, as a bias in minutes: UTC minus local
// time (Central European winter time gives -60). Returns false when the platform cannot
// tell; err then holds the system's error code.
bool QueryUtcBias(int& biasMinutes, int& err);

// Replaces the query until reset with an empty function, so tests reach the failure paths.
void SetTimeZoneQueryForTesting(std::function<bool(int& biasMinutes, int& err)> query);
