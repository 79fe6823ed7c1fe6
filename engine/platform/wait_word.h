#pragma once

#include <atomic>
#include <cstdint>

// Sleeping on a word of memory until another thread changes it and wakes the
// sleeper, with no spinning of its own: callers that spin first decide
// themselves how long.
namespace platform {

// Sleeps while word holds value; may return early (spuriously), so callers
// look at the word again.
void WaitWhileEqual(const std::atomic<uint32_t>& word, uint32_t value);
// Wakes one thread sleeping on word. A wake for a sleep that has ended
// already wakes nothing.
void WakeOne(const std::atomic<uint32_t>& word);

}  // namespace platform
