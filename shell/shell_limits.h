#pragma once

#include <cstddef>
#include <cstdint>

// The fixed numbers of the server window's log list.
namespace limits {

// The server window shows a busy log at most this often.
inline constexpr int LogViewBatchIntervalMs = 25;
// Characters the server window's log list keeps, the oldest lines dropped first
// (the log file keeps every line): clients choose how long and how many lines are.
inline constexpr std::size_t LogViewMaxChars = std::size_t(16) << 20;

}  // namespace limits
