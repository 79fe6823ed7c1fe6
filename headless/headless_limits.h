#pragma once

#include <cstddef>
#include <cstdint>

// The fixed numbers of the --requests file's writer.
namespace limits {

// The memory of the records waiting for the --requests file; beyond it
// requests wait for the writer. Counted in bytes: a record may hold 64 KiB
// for each of its bodies and lists, so a count let a queue of records dropped
// from the record ring take hundreds of megabytes.
inline constexpr std::size_t RequestFileQueueBytes = std::size_t(16) << 20;
// One write of the file takes records of at most this much memory, so the
// text made for it stays bounded too.
inline constexpr std::size_t RequestFileBatchBytes = std::size_t(4) << 20;
// The file's writer gathers this many records, or waits this long for them,
// before it writes: under load one write takes many lines, not one each.
inline constexpr std::size_t RequestFileBatch = 256;
inline constexpr int RequestFileBatchWaitMs = 5;

}  // namespace limits
