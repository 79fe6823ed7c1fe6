#pragma once

#include <cstddef>
#include <cstdint>

// The fixed numbers of CGI runs: the runner's, the FastCGI client's and the
// PHP worker pool's.
namespace limits {

inline constexpr int CgiTimeOutMs = 5000;  // a CGI child may run this long; the runner's default

// CGI runs: what one child may cost the server, and how many run at once.
// Output past this much stays in an unlinked temporary file, not in memory.
inline constexpr std::size_t CgiOutputMemoryBound = 8u << 20;
// The most one answer's output may come to, memory and file together: a child
// that writes more is stopped and answered 500, so an endless writer ends here
// (about a second of writing) rather than at its time-out, which a site may
// set to an hour. 1 GiB is far more than any page and room for a large
// download through a script. Never more than a quarter of the server's spool
// bound either, so that one endless writer asked again and again leaves room
// to the others.
inline constexpr uint64_t CgiOutputMaxBytes = uint64_t(1) << 30;
inline constexpr uint64_t CgiOutputSpoolShareDivisor = 4;
// Standard error kept per run for the log; lines past either bound are counted.
inline constexpr std::size_t CgiErrorLinesKept = 200;
inline constexpr std::size_t CgiErrorBytesKept = 65536;
// Children running at once, per CPU this process may run on; more requests wait.
inline constexpr int CgiChildrenPerCpu = 4;
// A request that waited this long for a child answers 503 with Retry-After.
inline constexpr int CgiQueueWaitMs = 30000;
inline constexpr int CgiRetryAfterSeconds = 5;

// PHP over FastCGI: the built-in worker pool and external responders.
// Standard error kept per FastCGI request; the rest is dropped and said so.
inline constexpr std::size_t FastCgiMaxErrorBytes = 65536;
// A worker is replaced after this many requests, so a leak in PHP or an
// extension cannot grow without end.
inline constexpr int PhpWorkerMaxRequests = 500;
// The pool's first request, which finds the php.ini in use, may take this long.
inline constexpr int PhpWorkerStartCheckMs = 10000;
// A worker started on a broken php-cgi is given up after this many tries in a row.
inline constexpr int PhpWorkerRetries = 3;

// A debugged script runs while a person steps through it: a day stands for
// no time-out at all.
inline constexpr int PhpDebugTimeOutMs = 24 * 60 * 60 * 1000;
// Where a debugger client listens unless the settings say otherwise (Xdebug's own default).
inline constexpr int XdebugClientPort = 9003;

}  // namespace limits
