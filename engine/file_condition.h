#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What a file answer is, decided from the request's range and revalidation
// lines and the file's facts alone (no file system, no clock), so that every
// combination can be tried from a table.

// The facts of one open file that its validators are made of.
struct TIdFileFacts {
    int64_t Size = 0;
    uint64_t Inode = 0;
    // Modification time, nanoseconds since 1970-01-01 UTC.
    int64_t ModifiedNs = 0;
};

// The request's lines that bear on a file answer, as sent (empty: absent).
struct TIdFileConditions {
    std::string Method;  // upper case: GET or HEAD; ranges apply to GET alone
    std::string Range;
    std::string IfRange;
    std::string IfNoneMatch;
    std::string IfModifiedSince;
};

struct TIdFileDecision {
    int32_t Status = 200;  // 200, 206, 304 or 416
    // The part of the file that is the body (the whole file for 200; none for
    // 304 and 416).
    int64_t Offset = 0;
    int64_t Length = 0;
    // Lines the answer gains after its usual ones, in order: Accept-Ranges,
    // Content-Range (206, 416), Last-Modified (not for a file written within
    // the last second), ETag, Cache-Control.
    std::vector<std::pair<std::string, std::string>> Lines;
};

// A strong validator from the size, the inode and the modification time to
// the nanosecond: any write that changes the file changes at least one.
std::string FileETag(const TIdFileFacts& facts);

// nowNs: the current time, nanoseconds since 1970-01-01 UTC. A file modified
// less than a second before it has a date that a later write in the same
// second would not change, so that date alone never earns a 304 or a range.
TIdFileDecision DecideFileAnswer(const TIdFileFacts& facts, const TIdFileConditions& conditions,
                                 int64_t nowNs);
