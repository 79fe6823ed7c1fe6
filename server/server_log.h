#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/base/exceptions.h"
#include "engine/platform/file_system.h"
#include "server/server_limits.h"

// Whether the log file takes its lines. An episode of failure starts with the
// first line the file refused and ends with the first one it took again.
struct TLogFileState {
    bool Failing = false;
    // The system's words for the last refusal: "No space left on device".
    std::string Reason;
    // The file as it was named, and when the episode began (local date and time).
    std::string Path;
    std::string Since;
    // Lines of the episode that never reached the file (they did reach the sink).
    uint64_t LinesLost = 0;
};
// "The log file /srv/logs/server.log is failing: No space left on device
// (since ..., 3 lines lost)" while failing; once it works again, "The log file
// ... works again (3 lines lost since ...)".
std::string LogFileStateText(const TLogFileState& state);

// Receives the log list's and the session list's changes, for a window or any
// other viewer. Every method is called with LogLock held, on the thread that
// logged, in the order of the calls. So a method must not block and must never
// wait for another thread (a GUI thread may itself be logging while it waits for
// connection threads): it queues the change for its viewer and returns. It must
// not call back into the log, and must not throw.
class TServerLogSink {
  public:
    virtual ~TServerLogSink() = default;
    virtual void LogLineAdded(const std::string& line) = 0;
    // Lines logged at about the same moment, in call order, handed over
    // together; a viewer that writes them somewhere can write them at once.
    virtual void LogLinesAdded(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) LogLineAdded(line);
    }
    virtual void SessionLineAdded(const std::string& id) = 0;
    virtual void SessionLineRemoved(const std::string& id) = 0;
    virtual void SessionLinesCleared() = 0;
    // The file refused a group of lines: the first of an episode, or a later
    // one (state.LinesLost counts the episode so far). Told after the sink has
    // the lines, so a viewer shows the lines and then why the file lacks them.
    virtual void LogFileFailing(const TLogFileState&) {}
    // The file took lines again after an episode; ended is that episode.
    virtual void LogFileWorksAgain(const TLogFileState&) {}
};

// Bytes below 0x20 and 0x7f, the C1 controls U+0080 to U+009F and every byte
// outside a valid UTF-8 sequence become "\xHH", so a logged request path can
// neither start a line of its own nor steer the terminal that shows it. Other
// UTF-8 text stays as it is.
std::string EscapeLogText(std::string_view text);
// The same for a whole line, cut at limits::LogLineMaxBytes of the text with
// the rest counted: a client chooses how long its path and headers are.
std::string BoundedLogText(std::string_view text);

inline constexpr const char* kDefaultLogFilePath = "logs/server.log";

// The server log: one line per message, handed to the sink and appended to the
// log file, plus the set of open session lines. Callable from any thread.
class TServerLog {
  public:
    TServerLog() = default;
    TServerLog(const TServerLog&) = delete;
    TServerLog& operator=(const TServerLog&) = delete;

    // Nothing is logged and the session lines stay as they are while false.
    std::atomic<bool> LogEnabled{false};

    // The sink is not owned; nullptr detaches it. Taken under LogLock, so once
    // SetSink(nullptr) returns no call reaches the old sink.
    void SetSink(TServerLogSink* sink);
    // Relative paths are taken against the working folder at each line. The
    // folder of the file is never created.
    void SetLogFilePath(std::string path);
    std::string LogFilePath() const;
    // Whether the file is failing now, and since when; a copy, callable from
    // any thread without waiting for a write.
    TLogFileState FileState() const;

    // Hands the (escaped) line to the sink, then appends it and CR LF to the log
    // file, so the line is in the file on return. The file stays open between
    // lines while its path still names it (see TAppendFile). A file failure
    // raises EInOutError after the sink has the line.
    //
    // Callers do not queue behind each other for the file: each pushes its
    // line onto a queue without a lock, and whichever caller finds no write
    // under way writes every queued line at once, in call order, to the sink
    // and to the file (one path look-up and one write for the group). It goes
    // on with the lines queued meanwhile for a few groups, then hands the
    // writing to the first caller queued since. The callers of a written group
    // learn of it from each other, two at a time, so no thread wakes a hundred
    // others in turn. A waiting caller spins briefly before it sleeps, and only
    // a sleeping one is woken, so under load most callers make no system call
    // while they wait. A failed (or short) write is the failure of every line
    // of that group, never continued after another line.
    void LogMessage(std::string_view text);

    // The sink hears of real changes only: an id already listed, or one that is
    // not listed, changes nothing. Both are queued with the log lines and made
    // in call order by whoever writes next; the caller does not wait for them
    // (it writes them itself when no write is under way).
    void AddSessionLine(std::string_view id);
    void RemoveSessionLine(std::string_view id);
    // Empties the session lines whatever LogEnabled says (the window does this
    // at each use of its on/off switch).
    void ClearSessionLines();
    // Changes other threads queued are counted once their group is written.
    std::size_t SessionLineCount() const;

    // Serialises every line and session change. Held only for the hand-over to
    // the sink and the file append. The session list's lock may be held when it
    // is taken, never the reverse.
    std::mutex& LogLock() const { return FLogLock; }

  private:
    struct TWaiter;
    struct TGroup;
    // Queues the entry; a waiting one returns with the group it was written
    // in, once written. A detached one (on the heap) returns at once, with none.
    std::shared_ptr<TGroup> Enqueue(TWaiter& entry);
    // Writes this caller's group and the ones queued after it, for a few
    // rounds, then hands the writing on.
    void WriteQueued(TWaiter* self, std::shared_ptr<TGroup> group);
    void WriteGroup(TGroup& group);
    // After a group's append, under LogLock: starts, counts or ends an
    // episode of failure and tells the sink.
    void NoteFileOutcome(const std::string& path, std::size_t lines, const EInOutError* failure);
    static void TellChildren(const std::shared_ptr<TGroup>& group, std::size_t index);

    // Serialises the sink, the file and the session lines.
    mutable std::mutex FLogLock;
    TServerLogSink* FSink = nullptr;
    TAppendFile FLogFile;
    std::unordered_set<std::string> FSessionLines;
    // Written under LogLock and FStateLock, read under either.
    mutable std::mutex FStateLock;
    TLogFileState FFileState;

    // Callers waiting for a write, pushed without a lock. The head is Idle()
    // while no caller writes; otherwise the newest waiting caller, or nullptr
    // when a writer is at work and nothing waits.
    static TWaiter* Idle() { return reinterpret_cast<TWaiter*>(alignof(std::max_align_t)); }
    std::atomic<TWaiter*> FQueue{Idle()};

    // Read without LogLock, so that each group looks the path up before it
    // takes the lock; replaced whole by SetLogFilePath.
    std::atomic<std::shared_ptr<const std::string>> FLogFilePath{
        std::make_shared<const std::string>(kDefaultLogFilePath)};
};
