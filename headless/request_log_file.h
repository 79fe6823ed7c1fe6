#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/platform/private_file.h"
#include "headless/headless_limits.h"
#include "server/request_record.h"

// One request as one line of JSON (without its line end): the record's
// fields, and the explanation's cause, facts and sentences. Every line has
// the same keys in the same order; "program" is null for a request that ran
// none, "rule" empty for one the command loop did not refuse. Bytes that are not
// UTF-8 (a binary body, a Latin-1 header) are replaced, so the line is always
// valid JSON. Never throws; should the conversion itself fail, the line is an
// object holding the record's id and an "error" text.
std::string RequestRecordJsonLine(const TRequestRecord& record);

// The --requests file: records handed over on request threads are written by
// a thread of the file's own, one line each, so a slow disk never holds a
// request up. Only when the records waiting take more than queueBytes of
// memory does Add wait for the writer, which bounds the memory they take.
class TRequestLogFile {
  public:
    // Opens (creating with mode 0600, or setting it) the file for appending,
    // never through a symbolic link; EFCreateError when it cannot.
    explicit TRequestLogFile(const std::string& path,
                             std::size_t queueBytes = limits::RequestFileQueueBytes);
    // Writes what is still queued, then ends the writer.
    ~TRequestLogFile();
    TRequestLogFile(const TRequestLogFile&) = delete;
    TRequestLogFile& operator=(const TRequestLogFile&) = delete;

    void Add(std::shared_ptr<const TRequestRecord> record);
    // Returns once every record added before the call is in the file.
    void Flush();

    // Hears of a write that failed (its errno), once until a write succeeds
    // again; called on the writer thread. Set before the first Add.
    std::function<void(int err)> OnWriteError;
    // Hears, once until there is room again, that the file's file system is
    // nearly full (the text says how much is left); called on the writer thread.
    std::function<void(const std::string& text)> OnNearlyFull;

  private:
    void WriterLoop();

    TPrivateAppendFile FFile;
    const std::size_t FQueueBytes;
    // A full batch wakes the writer before its wait is over.
    const std::size_t FBatch;

    // Guards the fields below.
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<std::shared_ptr<const TRequestRecord>> FQueue;
    std::size_t FQueuedBytes = 0;  // MemoryUsage of the records in FQueue
    uint64_t FAdded = 0;
    uint64_t FWritten = 0;
    int FFlushing = 0;  // callers of Flush waiting: the writer writes at once
    bool FStopping = false;

    std::thread FWriter;
};
