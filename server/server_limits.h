#pragma once

#include <cstddef>
#include <cstdint>

// The server layer's fixed numbers: the log, the request record, the session
// page and the time-outs the server runs with.
namespace limits {

// The default port where this process may not bind the engine's DefaultHttpPort.
inline constexpr int UnprivilegedHttpPort = 8080;
// Pause rounds a log caller spins for its line's write before it sleeps.
inline constexpr int LogSpinRounds = 2000;
// Groups of log lines one caller writes before it hands the writing on.
inline constexpr int LogWriterRounds = 8;
// Idle time after which the server's sessions end (20 minutes).
inline constexpr int SessionTimeOutMs = 1200000;
// The request record behind the server window's Requests view and --requests.
inline constexpr std::size_t RequestRecordCount = 1000;  // requests kept, the oldest dropped first
inline constexpr std::size_t RequestRecordBytes = 64 * 1024 * 1024;  // the kept records together
// Each body, output, header list, environment and standard error kept per
// request; what goes beyond is counted, not kept.
inline constexpr std::size_t RequestRecordFieldBytes = 64 * 1024;
// The session page's stores: a session keeps at most this many bytes of values
// (one request line's worth), so clients cannot make sessions hold memory without end.
inline constexpr std::size_t SessionValuesMaxBytes = 16384;
// A log line keeps this many bytes of its text; the rest is counted.
inline constexpr std::size_t LogLineMaxBytes = 4096;

}  // namespace limits
