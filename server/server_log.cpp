#include "server/server_log.h"

#include "engine/base/exceptions.h"
#include "engine/platform/file_system.h"

std::string EscapeLogText(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        } else {
            out += ch;
        }
    }
    return out;
}

void TServerLog::SetSink(TServerLogSink* sink) {
    std::lock_guard<std::mutex> guard(FLogLock);
    FSink = sink;
}

void TServerLog::SetLogFilePath(std::string path) {
    std::lock_guard<std::mutex> guard(FLogLock);
    FLogFilePath.store(std::make_shared<const std::string>(std::move(path)));
    FLogFile.Close();
}

std::string TServerLog::LogFilePath() const {
    return *FLogFilePath.load();
}

void TServerLog::LogMessage(std::string_view text) {
    if (!LogEnabled) return;
    std::string line = EscapeLogText(text);
    std::unique_lock<std::mutex> queue(FQueueLock);
    const std::shared_ptr<TBatch> mine = FQueued;
    mine->Lines.push_back(std::move(line));
    while (true) {
        mine->Changed.wait(queue, [&] { return mine->Done || !FWriting; });
        if (mine->Done) break;
        // No one is writing: this caller writes everything queued so far.
        FWriting = true;
        std::shared_ptr<TBatch> batch = std::move(FQueued);
        FQueued = std::make_shared<TBatch>();
        queue.unlock();
        WriteBatch(*batch);
        queue.lock();
        batch->Done = true;
        FWriting = false;
        batch->Changed.notify_all();
        // Only the lines queued since wait to be written; one of their callers
        // writes them, the others keep waiting for that write.
        FQueued->Changed.notify_one();
    }
    if (mine->FileFailure) throw EInOutError(*mine->FileFailure);
    if (mine->Failure) std::rethrow_exception(mine->Failure);
}

void TServerLog::WriteBatch(TBatch& batch) {
    std::string fileText;
    for (const std::string& line : batch.Lines) fileText.append(line).append("\r\n");
    try {
        const std::shared_ptr<const std::string> path = FLogFilePath.load();
        // Looked up before the lock, so the lock is held only for the hand-over
        // and the write.
        const TFileIdentity seen = IdentifyFile(*path);
        std::lock_guard<std::mutex> guard(FLogLock);
        if (FSink != nullptr) FSink->LogLinesAdded(batch.Lines);
        // The append stays under the lock so that the file keeps the sink's order.
        FLogFile.Append(*path, seen, fileText);
    } catch (const EInOutError& e) {
        batch.FileFailure = e;
    } catch (...) {
        batch.Failure = std::current_exception();
    }
}

void TServerLog::AddSessionLine(std::string_view id) {
    if (!LogEnabled) return;
    std::string line = EscapeLogText(id);
    std::lock_guard<std::mutex> guard(FLogLock);
    auto [it, added] = FSessionLines.insert(std::move(line));
    if (added && FSink != nullptr) FSink->SessionLineAdded(*it);
}

void TServerLog::RemoveSessionLine(std::string_view id) {
    if (!LogEnabled) return;
    std::string line = EscapeLogText(id);
    std::lock_guard<std::mutex> guard(FLogLock);
    if (FSessionLines.erase(line) != 0 && FSink != nullptr) FSink->SessionLineRemoved(line);
}

void TServerLog::ClearSessionLines() {
    std::lock_guard<std::mutex> guard(FLogLock);
    FSessionLines.clear();
    if (FSink != nullptr) FSink->SessionLinesCleared();
}

std::size_t TServerLog::SessionLineCount() const {
    std::lock_guard<std::mutex> guard(FLogLock);
    return FSessionLines.size();
}
