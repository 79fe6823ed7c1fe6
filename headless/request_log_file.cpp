#include "headless/request_log_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "engine/limits.h"
#include "engine/platform/file_system.h"
#include "headless/headless_limits.h"
#include "server/request_explanation.h"

namespace {

// Keys stay in the order the record lists its fields, so a line reads top to bottom.
using json = nlohmann::ordered_json;

// "2026-12-24T06:25:19.123Z"
std::string IsoTime(int64_t unixMs) {
    using namespace std::chrono;
    const sys_time<milliseconds> instant{milliseconds(unixMs)};
    const sys_days day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{instant - day};
    char text[40];
    std::snprintf(
        text, sizeof(text), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

void PutText(json& into, const char* name, const char* cutName, const TKeptText& text) {
    into[name] = text.Text;
    into[cutName] = text.CutBytes;
}

void PutLines(json& into, const char* name, const char* cutLinesName, const char* cutBytesName,
              const TKeptLines& lines) {
    into[name] = lines.Lines;
    into[cutLinesName] = lines.CutLines;
    into[cutBytesName] = lines.CutBytes;
}

json ProgramJson(const TProgramRecord& p) {
    json program;
    program["path"] = p.Path;
    PutLines(program, "environment", "environment_cut_lines", "environment_cut_bytes",
             p.Environment);
    PutText(program, "input", "input_cut_bytes", p.Input);
    program["end"] = ProgramEndName(p.End);
    program["exit_code"] = p.ExitCode;
    program["signal"] = p.Signal;
    program["start_error"] = p.StartError;
    program["start_reason"] = p.StartReason;
    program["time_out_ms"] = p.TimeOutMs;
    program["header_found"] = p.HeaderFound;
    PutText(program, "header_block", "header_block_cut_bytes", p.HeaderBlock);
    PutText(program, "output", "output_cut_bytes", p.Output);
    PutLines(program, "stderr", "stderr_cut_lines", "stderr_cut_bytes", p.ErrorLines);
    program["start_us"] = p.StartUs;
    program["first_byte_us"] = p.FirstByteUs;
    program["end_us"] = p.EndUs;
    return program;
}

// Fills every key of the line, in the same order each time, so that the
// writer thread can keep one object and refill it: most of a line's cost is
// making its keys and nodes, not writing them out.
std::string BuildLine(const TRequestRecord& r, json& line) {
    line["id"] = r.Id;
    line["time"] = IsoTime(r.TimeUnixMs);
    line["client_address"] = r.ClientAddress;
    line["client_port"] = r.ClientPort;
    line["method"] = r.Method;
    line["target"] = r.Target;
    line["version"] = r.Version;
    line["path"] = r.Path;
    PutLines(line, "request_headers", "request_headers_cut_lines", "request_headers_cut_bytes",
             r.RequestHeaders);
    PutText(line, "request_body", "request_body_cut_bytes", r.RequestBody);
    line["route"] = RouteName(r.Route);
    line["route_steps"] = r.RouteSteps.Lines;
    line["file"] = r.File;
    line["rule"] = r.RejectRule;
    line["status"] = r.Status;
    line["reason"] = r.Reason;
    line["answered"] = r.Answered;
    PutLines(line, "response_headers", "response_headers_cut_lines", "response_headers_cut_bytes",
             r.ResponseHeaders);
    line["mail"] = r.HasProgram ? r.Program.Mail : std::vector<std::string>();
    line["debugged"] = r.HasProgram && r.Program.Debugged;
    line["bytes_sent"] = r.BytesSent;
    line["duration_us"] = r.DurationUs;
    if (r.HasProgram)
        line["program"] = ProgramJson(r.Program);
    else
        line["program"] = nullptr;
    if (r.Php) {
        json php;
        const auto textOrNull = [](const std::string& text) {
            return text.empty() ? json(nullptr) : json(text);
        };
        php["version"] = textOrNull(r.Php->Version);
        php["binary"] = textOrNull(r.Php->Binary);
        php["ini"] = textOrNull(r.Php->Ini);
        line["php"] = std::move(php);
    } else {
        line["php"] = nullptr;
    }

    const TRequestExplanation why = ExplainRequest(r);
    line["failed"] = why.Failed();
    line["cause"] = CauseName(why.Cause);
    json facts = json::object();
    for (const TRequestFact& fact : why.Facts) facts[fact.Name] = fact.Value;
    line["facts"] = std::move(facts);
    line["explanation"] = why.Text;
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

namespace {

std::string JsonLine(const TRequestRecord& record, json& line) {
    try {
        return BuildLine(record, line);
    } catch (...) {
        line = json();
        return "{\"id\":" + std::to_string(record.Id) +
               ",\"error\":\"the record could not be written\"}";
    }
}

}  // namespace

std::string RequestRecordJsonLine(const TRequestRecord& record) {
    json line;
    return JsonLine(record, line);
}

TRequestLogFile::TRequestLogFile(const std::string& path, std::size_t queueBytes)
    : FFile(path), FQueueBytes(queueBytes), FBatch(limits::RequestFileBatch) {
    FWriter = std::thread([this] { WriterLoop(); });
}

TRequestLogFile::~TRequestLogFile() {
    {
        std::lock_guard lock(FLock);
        FStopping = true;
    }
    FChanged.notify_all();
    FWriter.join();
}

void TRequestLogFile::Add(std::shared_ptr<const TRequestRecord> record) {
    if (!record) return;
    const std::size_t bytes = record->MemoryUsage();
    std::unique_lock lock(FLock);
    // A record larger than the bound alone still goes, into an empty queue.
    FChanged.wait(
        lock, [&] { return FQueue.empty() || FQueuedBytes + bytes <= FQueueBytes || FStopping; });
    FQueue.push_back(std::move(record));
    FQueuedBytes += bytes;
    ++FAdded;
    // Only the first record of a batch wakes the writer; it gathers the rest itself.
    const bool wake = FQueue.size() == 1 || FQueue.size() == FBatch;
    lock.unlock();
    if (wake) FChanged.notify_all();
}

void TRequestLogFile::Flush() {
    std::unique_lock lock(FLock);
    const uint64_t target = FAdded;
    ++FFlushing;
    FChanged.notify_all();
    FChanged.wait(lock, [&] { return FWritten >= target; });
    --FFlushing;
}

void TRequestLogFile::WriterLoop() {
    bool failing = false;
    bool nearlyFull = false;
    json line;
    std::unique_lock lock(FLock);
    for (;;) {
        FChanged.wait(lock, [&] { return !FQueue.empty() || FStopping; });
        if (FQueue.empty()) return;
        FChanged.wait_for(lock, std::chrono::milliseconds(limits::RequestFileBatchWaitMs),
                          [&] { return FQueue.size() >= FBatch || FStopping || FFlushing > 0; });
        // What waits goes out in one write, up to a bound on the text it makes.
        std::vector<std::shared_ptr<const TRequestRecord>> batch;
        std::size_t batchBytes = 0;
        while (!FQueue.empty() && (batch.empty() || batchBytes < limits::RequestFileBatchBytes)) {
            const std::size_t bytes = FQueue.front()->MemoryUsage();
            batchBytes += bytes;
            FQueuedBytes -= bytes;
            batch.push_back(std::move(FQueue.front()));
            FQueue.pop_front();
        }
        lock.unlock();
        FChanged.notify_all();
        std::string text;
        try {
            for (const auto& record : batch) {
                text += JsonLine(*record, line);
                text += '\n';
            }
        } catch (...) {
            // Out of memory for the lines: what was made still goes out.
        }
        const std::size_t count = batch.size();
        batch.clear();
        const int err = FFile.Append(text);
        if (err != 0 && !failing && OnWriteError) {
            try {
                OnWriteError(err);
            } catch (...) {
            }
        }
        failing = err != 0;
        const TDiskSpace space = DiskSpaceOf(FFile.Descriptor());
        const bool full = space.Known && limits::DiskNearlyFull(space.FreeBytes, space.TotalBytes);
        if (full != nearlyFull) {
            nearlyFull = full;
            if (nearlyFull && OnNearlyFull) {
                try {
                    OnNearlyFull(space.Text());
                } catch (...) {
                }
            }
        }
        lock.lock();
        FWritten += count;
        FChanged.notify_all();
    }
}
