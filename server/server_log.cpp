#include "server/server_log.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#include "engine/base/exceptions.h"
#include "engine/platform/clock.h"
#include "engine/platform/file_system.h"
#include "engine/platform/wait_word.h"
#include "server/locale_date_time.h"
#include "server/server_limits.h"

namespace {

// The length of the valid UTF-8 sequence at the start of text, 0 when none:
// no overlong form, no surrogate, nothing above U+10FFFF.
std::size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

}  // namespace

std::string EscapeLogText(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    const auto escape = [&](unsigned char c) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0x0f];
    };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f)
                escape(c);
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A terminal takes U+0080 to U+009F (and, in a Latin-1 locale, the lone
        // byte 0x9B) as control codes: CSI and OSC start sequences as ESC does.
        const std::size_t length = Utf8SequenceLength(text.substr(i));
        if (length == 0) {
            escape(c);
            ++i;
        } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            escape(c);
            escape(static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string BoundedLogText(std::string_view text) {
    if (text.size() <= limits::LogLineMaxBytes) return EscapeLogText(text);
    std::size_t keep = limits::LogLineMaxBytes;
    // Not in the middle of a character: its first bytes would be escaped as invalid.
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80 &&
           limits::LogLineMaxBytes - keep < 3)
        --keep;
    return EscapeLogText(text.substr(0, keep)) + " [... " + std::to_string(text.size() - keep) +
           " more bytes]";
}

std::string LogFileStateText(const TLogFileState& state) {
    const std::string lost =
        std::to_string(state.LinesLost) + (state.LinesLost == 1 ? " line" : " lines") + " lost";
    const std::string file = "The log file " + ExpandFileName(state.Path);
    if (state.Failing)
        return file + " is failing: " + state.Reason + " (since " + state.Since + ", " + lost + ")";
    return file + " works again (" + lost + " since " + state.Since + ")";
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

TLogFileState TServerLog::FileState() const {
    std::lock_guard<std::mutex> guard(FStateLock);
    return FFileState;
}

void TServerLog::NoteFileOutcome(const std::string& path, std::size_t lines,
                                 const EInOutError* failure) {
    TLogFileState state;
    {
        std::lock_guard<std::mutex> guard(FStateLock);
        if (failure == nullptr && !FFileState.Failing) return;
        if (failure == nullptr) {
            state = std::exchange(FFileState, TLogFileState());
            state.Failing = false;
        } else {
            if (!FFileState.Failing) {
                FFileState.Failing = true;
                FFileState.Path = path;
                FFileState.Since = LocaleDateTimeText(Now());
                FFileState.LinesLost = 0;
            }
            FFileState.Reason = SystemReason(failure->ErrorCode);
            FFileState.LinesLost += lines;
            state = FFileState;
        }
    }
    if (FSink == nullptr) return;
    if (state.Failing)
        FSink->LogFileFailing(state);
    else
        FSink->LogFileWorksAgain(state);
}

// What one write handles, in call order, and the outcome of its file write.
struct TServerLog::TGroup {
    std::vector<TWaiter*> Entries;
    // The entries whose callers wait, in the same order: they learn of the
    // write from each other (TellChildren).
    std::vector<TWaiter*> Members;
    std::optional<EInOutError> FileFailure;
    std::exception_ptr Failure;
};

// One queued change: a log line, or a change of the session lines. A caller
// that waits keeps it on its own stack; a session line change is made on the
// heap and its caller goes on at once (Detached), the writer freeing it.
struct TServerLog::TWaiter {
    enum : uint32_t { Waiting, Sleeping, Written, Writer };
    enum TKind { Line, AddSession, RemoveSession, ClearSessions };

    TWaiter(TKind kind, std::string text, bool detached)
        : Kind(kind), Detached(detached), Text(std::move(text)) {}

    const TKind Kind;
    const bool Detached;
    std::string Text;
    // The entry queued before this one (the queue is a stack, newest first).
    TWaiter* Older = nullptr;
    // Set by whoever tells this caller: Written once its entry is done, Writer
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

// The members of a written group tell each other, as a binary tree from the
// first one on: each tells at most two, so no thread spends its time waking
// a hundred others one after the other, and the last one learns of the write
// after a handful of steps.
void TServerLog::TellChildren(const std::shared_ptr<TGroup>& group, std::size_t index) {
    for (std::size_t child = 2 * index + 1; child <= 2 * index + 2; ++child) {
        if (child >= group->Members.size()) return;
        TWaiter* waiter = group->Members[child];
        waiter->Group = group;
        waiter->Index = child;
        waiter->Tell(TWaiter::Written);
    }
}

void TServerLog::LogMessage(std::string_view text) {
    if (!LogEnabled) return;
    TWaiter self(TWaiter::Line, BoundedLogText(text), false);
    const std::shared_ptr<TGroup> group = Enqueue(self);
    if (group->FileFailure) throw EInOutError(*group->FileFailure);
    if (group->Failure) std::rethrow_exception(group->Failure);
}

std::shared_ptr<TServerLog::TGroup> TServerLog::Enqueue(TWaiter& entry) {
    // Read before the entry is queued: a detached one may be written and
    // freed by another thread as soon as it is.
    const bool detached = entry.Detached;
    TWaiter* head = FQueue.load(std::memory_order_relaxed);
    while (true) {
        if (head == Idle()) {
            // No write under way: this caller writes, starting with its own entry.
            if (FQueue.compare_exchange_weak(head, nullptr, std::memory_order_acquire)) {
                auto group = std::make_shared<TGroup>();
                group->Entries.push_back(&entry);
                if (!detached) group->Members.push_back(&entry);
                // A detached entry is gone after the first write: it is not this
                // writer's own.
                WriteQueued(detached ? nullptr : &entry, group);
                return group;
            }
            continue;
        }
        entry.Older = head;
        if (FQueue.compare_exchange_weak(head, &entry, std::memory_order_release,
                                         std::memory_order_relaxed)) {
            // A detached entry is the writer's from here on.
            if (detached) return nullptr;
            // Until told, the entry waits for whoever writes next.
            if (entry.Await() == TWaiter::Writer)
                WriteQueued(&entry, entry.Group);
            else
                TellChildren(entry.Group, entry.Index);
            return std::move(entry.Group);
        }
    }
}

void TServerLog::WriteQueued(TWaiter* self, std::shared_ptr<TGroup> group) {
    // The group holds this caller's entry first (unless it was detached and is
    // gone by now), then those queued with it.
    for (int round = 1;; ++round) {
        WriteGroup(*group);
        // Entries queued meanwhile are the next group; with none the writing ends.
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
            for (TWaiter* w = queued; w != nullptr; w = w->Older) next->Entries.push_back(w);
            std::reverse(next->Entries.begin(), next->Entries.end());
            for (TWaiter* w : next->Entries)
                if (!w->Detached) next->Members.push_back(w);
        }
        if (!group->Members.empty()) {
            if (group->Members.front() == self) {
                TellChildren(group, 0);
            } else {
                TWaiter* first = group->Members.front();
                first->Group = group;
                first->Index = 0;
                first->Tell(TWaiter::Written);
            }
        }
        if (!next) return;
        // The writing passes on, so that one caller does not write for the
        // others for long; a group of detached entries alone has nobody to
        // pass it to.
        if (round >= limits::LogWriterRounds && !next->Members.empty()) {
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
    std::string fileText;
    std::size_t lineCount = 0;
    for (TWaiter* entry : group.Entries) {
        if (entry->Kind != TWaiter::Line) continue;
        fileText.append(entry->Text).append("\r\n");
        ++lineCount;
    }
    try {
        const std::shared_ptr<const std::string> path = FLogFilePath.load();
        // Looked up before the lock, so the lock is held only for the hand-over
        // and the write.
        const TFileIdentity seen = fileText.empty() ? TFileIdentity() : IdentifyFile(*path);
        std::lock_guard<std::mutex> guard(FLogLock);
        // The sink sees lines and session changes in call order.
        auto handOver = [&] {
            if (!lines.empty() && FSink != nullptr) FSink->LogLinesAdded(lines);
            lines.clear();
        };
        for (TWaiter* entry : group.Entries) {
            switch (entry->Kind) {
                case TWaiter::Line:
                    lines.push_back(std::move(entry->Text));
                    break;
                case TWaiter::AddSession: {
                    handOver();
                    auto [it, added] = FSessionLines.insert(std::move(entry->Text));
                    if (added && FSink != nullptr) FSink->SessionLineAdded(*it);
                    break;
                }
                case TWaiter::RemoveSession:
                    handOver();
                    if (FSessionLines.erase(entry->Text) != 0 && FSink != nullptr)
                        FSink->SessionLineRemoved(entry->Text);
                    break;
                case TWaiter::ClearSessions:
                    handOver();
                    FSessionLines.clear();
                    if (FSink != nullptr) FSink->SessionLinesCleared();
                    break;
            }
        }
        handOver();
        // The append stays under the lock so that the file keeps the sink's order.
        if (!fileText.empty()) {
            try {
                FLogFile.Append(*path, seen, fileText);
            } catch (const EInOutError& e) {
                NoteFileOutcome(*path, lineCount, &e);
                throw;
            }
            NoteFileOutcome(*path, lineCount, nullptr);
        }
    } catch (const EInOutError& e) {
        group.FileFailure = e;
    } catch (...) {
        group.Failure = std::current_exception();
    }
    // Nobody waits for a detached entry: done, it goes.
    std::vector<TWaiter*> kept;
    for (TWaiter* entry : group.Entries) {
        if (entry->Detached)
            delete entry;
        else
            kept.push_back(entry);
    }
    group.Entries.swap(kept);
}

void TServerLog::AddSessionLine(std::string_view id) {
    if (!LogEnabled) return;
    Enqueue(*new TWaiter(TWaiter::AddSession, EscapeLogText(id), true));
}

void TServerLog::RemoveSessionLine(std::string_view id) {
    if (!LogEnabled) return;
    Enqueue(*new TWaiter(TWaiter::RemoveSession, EscapeLogText(id), true));
}

void TServerLog::ClearSessionLines() {
    TWaiter self(TWaiter::ClearSessions, std::string(), false);
    Enqueue(self);
}

std::size_t TServerLog::SessionLineCount() const {
    std::lock_guard<std::mutex> guard(FLogLock);
    return FSessionLines.size();
}
