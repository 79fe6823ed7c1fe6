#pragma once

#include <cstddef>
#include <cstdint>

// The engine's fixed numbers: connections, reading, answers, sessions. Each
// layer above keeps its own beside it (cgi/cgi_limits.h, server/server_limits.h,
// headless/headless_limits.h, shell/shell_limits.h, upload/upload_limits.h), so
// that a change there does not rebuild the engine.
namespace limits {

inline constexpr std::size_t MaxLineLength = 16384;  // request and header lines
// Every line is bounded, but without a bound on their sum one connection could
// make the server hold gigabytes of header lines.
inline constexpr std::size_t MaxHeaderBlockSize = 1048576;
inline constexpr int TerminateWaitTimeMs = 5000;      // stopping waits this long for threads
inline constexpr std::size_t SendBufferSize = 32768;  // stream and file pieces on the wire
inline constexpr std::size_t SessionListInitialRoom = 128;
// The port the server, its settings and both configuration readers fall back to.
inline constexpr int DefaultHttpPort = 80;

// Connection threads kept idle for the next burst; more than these end after
// the idle time, so a burst's threads and their stacks go back.
inline constexpr std::size_t PoolReserve = 16;
inline constexpr int PoolIdleTimeMs = 15000;
// Idle threads waiting in accept on one listener; more would only queue in
// the kernel, fewer would make every accept wake a parked thread.
inline constexpr std::size_t AcceptorsPerBinding = 4;
// A connection cap that never binds.
inline constexpr std::size_t NoConnectionCap = static_cast<std::size_t>(-1);

// The command loop's reading of one request.
inline constexpr std::size_t ReadBufferSize = 32768;  // bytes taken from a socket per read
// After an answer sent before the request was read whole, what the client
// still sends is read and dropped up to these bounds before the close, so it
// reads the answer instead of a reset.
inline constexpr std::size_t DrainMaxBytes = 1048576;
inline constexpr int DrainTimeMs = 2000;
// Header lines in one block; far more than any client sends.
inline constexpr std::size_t MaxHeaderLines = 1000;
// What a stored line costs beyond its bytes (its string and its place in the
// list), counted against the block's bound so that many tiny lines weigh too.
inline constexpr std::size_t HeaderLineCost = 64;
// From the accept (or the end of the previous answer) to the end of the
// header block; a connection that sends nothing is closed after it too.
inline constexpr int HeaderTimeOutMs = 30000;
// A kept connection: the longest wait for the first byte of its next
// request, and the requests it serves before it closes.
inline constexpr int KeepAliveIdleTimeOutMs = 15000;
inline constexpr int KeepAliveMaxRequests = 1000;
// The longest pause inside a body.
inline constexpr int BodyIdleTimeOutMs = 60000;
// A body up to this size is held in memory; a larger one goes to an unlinked
// temporary file.
inline constexpr int64_t BodyMemoryBound = 8 << 20;
// A body announced or grown past this is refused with 413 (4 GiB: the upload
// program takes files that large).
inline constexpr int64_t MaxBodySize = int64_t(4) << 30;
// What all spooled bodies and spooled CGI output of one server hold on disk
// together, unless the server is given a bound of its own: half of what the
// temporary folder's file system has free when the server starts, at most
// 16 GiB. Half, because an upload's body sits there while the upload program
// stores its file, often on the same file system, and the log and the rest of
// the machine need room too; 16 GiB is four of the largest bodies at once.
// A file system that will not tell its free space gets 1 GiB.
inline constexpr uint64_t SpoolFreeSharePercent = 50;
inline constexpr uint64_t SpoolMaxBytes = uint64_t(16) << 30;
inline constexpr uint64_t SpoolUnknownFreeBytes = uint64_t(1) << 30;
inline constexpr uint64_t SpoolBoundFor(bool freeKnown, uint64_t freeBytes) {
    if (!freeKnown) return SpoolUnknownFreeBytes;
    const uint64_t share = freeBytes / 100 * SpoolFreeSharePercent;
    return share < SpoolMaxBytes ? share : SpoolMaxBytes;
}
// A spool file collects this much before it writes, so a body of many small
// chunks costs one write per piece of this size, not one per chunk.
inline constexpr std::size_t SpoolWriteBufferSize = 65536;

// ---- per-request cost and bounded resources --------------------------------
// Accepting threads per listener, one for every two processors this process
// may run on, and idle threads kept, two per processor; never fewer than the
// fixed numbers above. A connection should find a thread waiting while a
// processor is free, but every thread waiting in accept on one listener
// contends for that listener's lock in the kernel, so not one per processor.
inline constexpr std::size_t CpusPerAcceptor = 2;
inline constexpr std::size_t PoolReservePerCpu = 2;
// Descriptors one open connection may hold at once: its socket and, while a
// CGI child runs, that child's three pipes.
inline constexpr std::size_t DescriptorsPerConnection = 4;
// Descriptors kept back from the connections: listeners, the log file, served
// files, spooled bodies, the standard ones and the GUI's own.
inline constexpr std::size_t DescriptorReserve = 128;

inline constexpr std::size_t AcceptorsPerBindingFor(std::size_t cpus) {
    return cpus / CpusPerAcceptor > AcceptorsPerBinding ? cpus / CpusPerAcceptor
                                                        : AcceptorsPerBinding;
}
inline constexpr std::size_t PoolReserveFor(std::size_t cpus) {
    return cpus * PoolReservePerCpu > PoolReserve ? cpus * PoolReservePerCpu : PoolReserve;
}
// Open connections at most under an open-file limit (each costs one thread).
inline constexpr std::size_t ConnectionCapFor(std::size_t openFileLimit) {
    return openFileLimit > DescriptorReserve + DescriptorsPerConnection
               ? (openFileLimit - DescriptorReserve) / DescriptorsPerConnection
               : 1;
}
// Open sessions at most; beyond, a never-used or the least recently used one ends.
inline constexpr std::size_t MaxSessions = 100000;
// Sessions the expiry sweep ends before it lets go of the list's lock once.
inline constexpr std::size_t SweepSessionsPerStep = 256;
// Bytes of the strong random source read ahead per thread for identifiers.
inline constexpr std::size_t RandomBlockSize = 512;
// The session cleaner wakes this often.
inline constexpr int SweepIntervalMs = 1000;

// The session page's values of every session together: a store past it is
// refused the same way.
inline constexpr std::size_t SessionValuesTotalBytes = std::size_t(64) << 20;

// ---- per-request CPU on small files -----------------------------------------
// Tries a thread makes for a briefly held lock (the session list's, the accept
// pool's, the running connections'), a pause apart, before it sleeps on it.
inline constexpr int ShortLockSpinRounds = 100;

// ---- bounds against slow or greedy clients -----------------------------------
// A file system with less than either of these left to ordinary users is
// nearly full: the upload program and the --requests file say so in the log.
inline constexpr uint64_t DiskNearlyFullBytes = uint64_t(64) << 20;
inline constexpr uint64_t DiskNearlyFullPercent = 5;
inline constexpr bool DiskNearlyFull(uint64_t freeBytes, uint64_t totalBytes) {
    return totalBytes > 0 && (freeBytes < DiskNearlyFullBytes ||
                              freeBytes < totalBytes / 100 * DiskNearlyFullPercent);
}
// The client's host name for CGI: a request waits this long for the name
// service, then the address stands in (the look-up goes on and is kept).
inline constexpr int NameLookupWaitMs = 1000;
// Names (and the lack of one) are kept this long, for this many addresses.
inline constexpr int NameLookupKeepMs = 60000;
inline constexpr std::size_t NameLookupEntries = 1024;
// Look-ups running at once; past them the address stands in at once, so a
// name service that never answers ties up no more threads than these.
inline constexpr std::size_t NameLookupsRunning = 8;
// A request body must come at least this fast, averaged over the window,
// once the grace time from its start has passed; a slower one gets 408. An
// answer must be taken by its client as fast, else the connection closes
// midway. No total deadline: a large upload or download at a normal rate is
// never cut, but a client moving a byte now and then (or none) no longer
// holds a connection for ever.
inline constexpr int64_t MinimumRateBytesPerSecond = 32768;
inline constexpr int MinimumRateWindowMs = 30000;
inline constexpr int MinimumRateGraceMs = 10000;
// Connections one client may hold open: a quarter of the connection cap, never
// fewer than 16, so that a few clients cannot take every place. A client is
// its IPv4 address, or the /64 network of its IPv6 address (one machine
// usually holds a whole /64). At its cap the client's oldest kept connection
// waiting for its next request closes to let the new one in; with none, the
// new one waits for one of the client's own to end. At most a quarter of the
// client's cap wait (at least 4), each for at most ClientWaitTimeMs (well
// inside the header time, which runs from the accept); past either the new
// connection closes unserved.
inline constexpr std::size_t ClientConnectionShare = 4;
inline constexpr std::size_t MinClientConnections = 16;
inline constexpr int ClientIPv6PrefixBits = 64;
inline constexpr std::size_t ClientWaitingShare = 4;
inline constexpr std::size_t MinClientWaiting = 4;
inline constexpr int ClientWaitTimeMs = 10000;

// A server that holds its most connections closes the one worst off when a
// new one waits (TIdTCPServer::MakeRoomWhenFull): a reading or sending one
// must have run this long to be judged by its rate so far.
inline constexpr int RoomMinimumAgeMs = 500;
// How often the watch looks while full, and while not.
inline constexpr int RoomWatchStepMs = 100;
inline constexpr int RoomWatchIdleMs = 1000;
// Not full for this long ends an episode of closings, which is then told.
inline constexpr int RoomEpisodeEndMs = 1000;
// How the answer and the log say it.
inline constexpr const char* ClosedToMakeRoomText =
    "closed to make room: the server holds its most connections";
inline constexpr std::size_t ClientConnectionCapFor(std::size_t connectionCap) {
    return connectionCap / ClientConnectionShare > MinClientConnections
               ? connectionCap / ClientConnectionShare
               : MinClientConnections;
}
inline constexpr std::size_t ClientWaitingFor(std::size_t clientCap) {
    return clientCap / ClientWaitingShare > MinClientWaiting ? clientCap / ClientWaitingShare
                                                             : MinClientWaiting;
}

}  // namespace limits
