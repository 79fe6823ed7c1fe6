#include "server/server_log.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>

#include "engine/base/exceptions.h"
#include "engine/limits.h"
#include "engine/platform/file_system.h"
#include "engine/platform/wait_word.h"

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

// The lines written by one write, in call order, and its outcome.
struct TServerLog::TGroup {
    std::vector<TWaiter*> Members;
    std::optional<EInOutError> FileFailure;
    std::exception_ptr Failure;
};

// One caller of LogMessage, on its own stack while it waits.
struct TServerLog::TWaiter {
    enum : uint32_t { Waiting, Sleeping, Written, Writer };

    std::string Line;
    // The waiter queued before this one (the queue is a stack, newest first).
    TWaiter* Older = nullptr;
    // Set by whoever tells this caller: Written once its line is done, Writer
    // when the writing passes to it; Group and Index are set before.
    std::atomic<uint32_t> State{Waiting};
    std::shared_ptr<TGroup> Group;
    std::size_t Index = 0;

    // Spins a little before sleeping: a group's write often takes less than
    // a sleep and its wake-up cost.
    uint32_t Await() {
        for (int i = 0; i < limits::LogSpinRounds; ++i) {
            const uint32_t state = State.load(std::memory_order_acquire);
            if (state != Waiting) return state;
            CpuRelax();
        }
        uint32_t state = Waiting;
        if (State.compare_exchange_strong(state, Sleeping, std::memory_order_acq_rel)) {
            do {
                platform::WaitWhileEqual(State, Sleeping);
                state = State.load(std::memory_order_acquire);
            } while (state == Sleeping);
        }
        return state;
    }

    // Only a sleeping caller is woken, so a spinning one costs no system call.
    // The wake may come after the caller has seen the change and returned: a
    // wake for a finished sleep wakes nothing.
    void Tell(uint32_t state) {
        if (State.exchange(state, std::memory_order_acq_rel) == Sleeping) platform::WakeOne(State);
    }

    static void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
};

namespace {

// The members of a written group tell each other, as a binary tree from the
// first one on: each tells at most two, so no thread spends its time waking
// a hundred others one after the other, and the last one learns of the write
// after a handful of steps.
template <typename TGroupPtr>
void TellChildren(const TGroupPtr& group, std::size_t index) {
    for (std::size_t child = 2 * index + 1; child <= 2 * index + 2; ++child) {
        if (child >= group->Members.size()) return;
        auto* waiter = group->Members[child];
        waiter->Group = group;
        waiter->Index = child;
        waiter->Tell(std::remove_pointer_t<decltype(waiter)>::Written);
    }
}

}  // namespace

void TServerLog::LogMessage(std::string_view text) {
    if (!LogEnabled) return;
    TWaiter self;
    self.Line = EscapeLogText(text);
    TWaiter* head = FQueue.load(std::memory_order_relaxed);
    while (true) {
        if (head == Idle()) {
            // No write under way: this caller writes, starting with its own line.
            if (FQueue.compare_exchange_weak(head, nullptr, std::memory_order_acquire)) {
                self.Group = std::make_shared<TGroup>();
                self.Group->Members.push_back(&self);
                WriteQueued(self);
                break;
            }
            continue;
        }
        self.Older = head;
        if (FQueue.compare_exchange_weak(head, &self, std::memory_order_release,
                                         std::memory_order_relaxed)) {
            // Until told, the line waits for whoever writes next.
            if (self.Await() == TWaiter::Writer)
                WriteQueued(self);
            else
                TellChildren(self.Group, self.Index);
            break;
        }
    }
    const std::shared_ptr<TGroup> group = std::move(self.Group);
    if (group->FileFailure) throw EInOutError(*group->FileFailure);
    if (group->Failure) std::rethrow_exception(group->Failure);
}

void TServerLog::WriteQueued(TWaiter& self) {
    // self.Group holds this caller's line first, then those queued with it.
    std::shared_ptr<TGroup> group = self.Group;
    for (int round = 1;; ++round) {
        WriteGroup(*group);
        // Lines queued meanwhile are the next group; with none the writing ends.
        TWaiter* head = nullptr;
        TWaiter* queued = nullptr;
        while (true) {
            if (head == nullptr) {
                if (FQueue.compare_exchange_weak(head, Idle(), std::memory_order_release,
                                                 std::memory_order_acquire))
                    break;
                continue;
            }
            queued = FQueue.exchange(nullptr, std::memory_order_acquire);
            break;
        }
        std::shared_ptr<TGroup> next;
        if (queued != nullptr) {
            next = std::make_shared<TGroup>();
            // The stack holds the newest first; a group is written in call order.
            for (TWaiter* w = queued; w != nullptr; w = w->Older) next->Members.push_back(w);
            std::reverse(next->Members.begin(), next->Members.end());
        }
        if (group->Members.front() == &self) {
            TellChildren(group, 0);
        } else {
            TWaiter* first = group->Members.front();
            first->Group = group;
            first->Index = 0;
            first->Tell(TWaiter::Written);
        }
        if (!next) return;
        if (round >= limits::LogWriterRounds) {
            // The writing passes on, so that one caller does not write for the
            // others for long.
            TWaiter* writer = next->Members.front();
            writer->Group = std::move(next);
            writer->Index = 0;
            writer->Tell(TWaiter::Writer);
            return;
        }
        group = std::move(next);
    }
}

void TServerLog::WriteGroup(TGroup& group) {
    std::vector<std::string> lines;
    lines.reserve(group.Members.size());
    std::size_t bytes = 0;
    for (TWaiter* waiter : group.Members) bytes += waiter->Line.size() + 2;
    std::string fileText;
    fileText.reserve(bytes);
    for (TWaiter* waiter : group.Members) {
        fileText.append(waiter->Line).append("\r\n");
        lines.push_back(std::move(waiter->Line));
    }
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
        group.FileFailure = e;
    } catch (...) {
        group.Failure = std::current_exception();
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
