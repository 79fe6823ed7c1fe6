#include "server/server_log.h"

#include <cstdint>
#include <exception>
#include <optional>

#include "engine/exceptions.h"
#include "engine/limits.h"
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

// One caller of LogMessage, on its own stack while it waits.
struct TServerLog::TWaiter {
    enum : uint32_t { Waiting, Sleeping, Written, Writer };

    std::string Line;
    // Set by the writer of the group: Written when its line is done, Writer
    // when the writing passes to this caller.
    std::atomic<uint32_t> State{Waiting};
    std::optional<EInOutError> FileFailure;
    std::exception_ptr Failure;

    // Spins a little before sleeping: a group's write takes a few
    // microseconds, less than a sleep and a wake-up cost.
    uint32_t Await() {
        for (int i = 0; i < limits::LogSpinRounds; ++i) {
            const uint32_t state = State.load(std::memory_order_acquire);
            if (state != Waiting) return state;
            CpuRelax();
        }
        uint32_t expected = Waiting;
        if (State.compare_exchange_strong(expected, Sleeping, std::memory_order_acq_rel)) {
            // Returns once the state is no longer Sleeping.
            State.wait(Sleeping, std::memory_order_acquire);
        }
        return State.load(std::memory_order_acquire);
    }

    // Only a sleeping caller is woken, so a spinning one costs no system call.
    // The wake may come after the caller has seen the change and returned: a
    // futex wake on a finished wait wakes nothing.
    void Tell(uint32_t state) {
        if (State.exchange(state, std::memory_order_acq_rel) == Sleeping) State.notify_one();
    }

    static void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
};

void TServerLog::LogMessage(std::string_view text) {
    if (!LogEnabled) return;
    TWaiter self;
    self.Line = EscapeLogText(text);
    bool writer;
    {
        std::lock_guard<std::mutex> queue(FQueueLock);
        FQueue.push_back(&self);
        writer = !FWriting;
        FWriting = true;
    }
    // Until told, the line waits in the queue for whoever writes next.
    if (!writer) writer = self.Await() == TWaiter::Writer;
    if (writer) WriteQueued(self);
    if (self.FileFailure) throw EInOutError(*self.FileFailure);
    if (self.Failure) std::rethrow_exception(self.Failure);
}

void TServerLog::WriteQueued(TWaiter& self) {
    // This caller's line is in the queue, so the group below holds it.
    std::vector<TWaiter*> group;
    TWaiter* next = nullptr;
    {
        std::lock_guard<std::mutex> queue(FQueueLock);
        group.swap(FQueue);
    }
    WriteGroup(group);
    {
        std::lock_guard<std::mutex> queue(FQueueLock);
        // The writing passes on rather than staying with this caller, whose
        // own line is done: one caller never writes for the others for long.
        if (FQueue.empty())
            FWriting = false;
        else
            next = FQueue.front();
    }
    for (TWaiter* waiter : group) {
        if (waiter != &self) waiter->Tell(TWaiter::Written);
    }
    if (next != nullptr) next->Tell(TWaiter::Writer);
}

void TServerLog::WriteGroup(std::vector<TWaiter*>& group) {
    std::vector<std::string> lines;
    lines.reserve(group.size());
    std::size_t bytes = 0;
    for (TWaiter* waiter : group) bytes += waiter->Line.size() + 2;
    std::string fileText;
    fileText.reserve(bytes);
    for (TWaiter* waiter : group) {
        fileText.append(waiter->Line).append("\r\n");
        lines.push_back(std::move(waiter->Line));
    }
    std::optional<EInOutError> fileFailure;
    std::exception_ptr failure;
    try {
        const std::shared_ptr<const std::string> path = FLogFilePath.load();
        // Looked up before the lock, so the lock is held only for the hand-over
        // and the write.
        const TFileIdentity seen = IdentifyFile(*path);
        std::lock_guard<std::mutex> guard(FLogLock);
        if (FSink != nullptr) FSink->LogLinesAdded(lines);
        // The append stays under the lock so that the file keeps the sink's order.
        FLogFile.Append(*path, seen, fileText);
    } catch (const EInOutError& e) {
        fileFailure = e;
    } catch (...) {
        failure = std::current_exception();
    }
    if (fileFailure || failure) {
        for (TWaiter* waiter : group) {
            waiter->FileFailure = fileFailure;
            waiter->Failure = failure;
        }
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
