#include "cgi/cgi_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string_view>
#include <utility>

#include "cgi/cgi_output.h"
#include "engine/platform/file_system.h"

namespace {

using Clock = std::chrono::steady_clock;

class TFd {
  public:
    TFd() = default;
    explicit TFd(int fd) : FFd(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() { Close(); }
    int Get() const { return FFd; }
    bool Open() const { return FFd >= 0; }
    void Reset(int fd) {
        Close();
        FFd = fd;
    }
    void Close() {
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
    }

  private:
    int FFd = -1;
};

// Both ends close-on-exec and above 2: were the server started with 0, 1 or 2
// closed, a pipe end there would be overwritten by the other dup2 calls of the
// child before it was copied.
bool MakePipe(TFd& readEnd, TFd& writeEnd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
    for (TFd* end : {&readEnd, &writeEnd}) {
        if (end->Get() > 2) continue;
        const int moved = fcntl(end->Get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) return false;
        end->Reset(moved);
    }
    return true;
}

void SetNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A descriptor that becomes readable when the child ends; -1 on kernels
// without pidfd, where the loop looks at the child at short intervals instead.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    return -1;
#endif
}

// Looks without reaping: the zombie keeps the pid, and with it the group id,
// from being given to another process until the group has been dealt with.
bool HasEnded(pid_t pid) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD;
    return info.si_pid == pid;
}

// Kills the group and then reaps the child unless that has been done, on every
// way out of the run, exceptions included.
class TChild {
  public:
    explicit TChild(pid_t pid) : FPid(pid) {}
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    ~TChild() {
        if (!FReaped) {
            KillGroup();
            Reap();
        }
    }
    void KillGroup() const {
        ::kill(-FPid, SIGKILL);
        // The child may have left its group; it is ours to end all the same.
        if (!FReaped) ::kill(FPid, SIGKILL);
    }
    int Reap() {
        int status = 0;
        while (waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
        }
        FReaped = true;
        return status;
    }

  private:
    pid_t FPid;
    bool FReaped = false;
};

// Writing to a pipe whose reader has gone raises SIGPIPE on the writing thread.
// Blocked here for the run, and a pending one taken away afterwards, it never
// reaches a process that has not chosen to ignore it.
class TSigPipeBlock {
  public:
    TSigPipeBlock() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, &FOld);
    }
    TSigPipeBlock(const TSigPipeBlock&) = delete;
    TSigPipeBlock& operator=(const TSigPipeBlock&) = delete;
    ~TSigPipeBlock() {
        if (sigismember(&FOld, SIGPIPE)) return;
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE)) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGPIPE);
            const timespec zero{0, 0};
            sigtimedwait(&set, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
    }

  private:
    sigset_t FOld;
};

// The one routine that empties a non-blocking pipe end: reads what is there
// into the room that room() offers ({nullptr, 0} stops early) and hands each
// count read to took(); false once the writers have all gone.
template <typename Room, typename Took>
bool DrainPipe(int fd, Room room, Took took) {
    for (;;) {
        const auto [buffer, size] = room();
        if (size == 0) return true;
        const ssize_t n = ::read(fd, buffer, size);
        if (n > 0) {
            took(static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// The same through a buffer of its own, handing each piece to take.
template <typename Take>
bool DrainInto(int fd, Take take) {
    char buffer[65536];
    return DrainPipe(
        fd, [&] { return std::pair<char*, std::size_t>(buffer, sizeof(buffer)); },
        [&](std::size_t n) { take(std::string_view(buffer, n)); });
}

// The child's standard output, read straight into blocks that are never
// moved, and joined once at the end into a string of the exact size. A
// string grown as it is read would hold the old and the new copy at every
// growth, so a large download would briefly take twice or three times its
// size; the join frees each block as soon as it is copied, so the output
// lives about once (the joined string's pages are only taken as written).
class TOutputBlocks {
  public:
    // Reads what is there without blocking, until the blocks hold limit bytes;
    // false once the writers have all gone.
    bool Drain(int fd, std::size_t limit) {
        return DrainPipe(
            fd,
            [&] {
                if (FTotal >= limit) return std::pair<char*, std::size_t>(nullptr, 0);
                if (FBlocks.empty() || FBlocks.back().Used == FBlocks.back().Size) AddBlock();
                TBlock& block = FBlocks.back();
                return std::pair<char*, std::size_t>(block.Data.get() + block.Used,
                                                     block.Size - block.Used);
            },
            [&](std::size_t n) {
                FBlocks.back().Used += n;
                FTotal += n;
            });
    }

    std::size_t Total() const { return FTotal; }

    std::string Take() {
        std::string text;
        text.reserve(FTotal);
        for (TBlock& block : FBlocks) {
            text.append(block.Data.get(), block.Used);
            block.Data.reset();
        }
        FBlocks.clear();
        FTotal = 0;
        return text;
    }

  private:
    struct TBlock {
        std::unique_ptr<char[]> Data;
        std::size_t Size = 0;
        std::size_t Used = 0;
    };

    // Small outputs stay small; large ones go in blocks of 1 MiB, so that the
    // last, partly filled block wastes little and the join holds at most one
    // block beside the text.
    void AddBlock() {
        const std::size_t size = std::clamp<std::size_t>(FTotal, 64 * 1024, 1024 * 1024);
        FBlocks.push_back({std::make_unique_for_overwrite<char[]>(size), size, 0});
    }

    std::vector<TBlock> FBlocks;
    std::size_t FTotal = 0;
};

// The child's standard output: in memory up to the bound, then the header
// block stays in memory and the body goes on into an unlinked temporary file,
// so that whatever a child writes costs the server at most the bound in memory.
// The file's bytes are charged to the spool budget before they are written;
// output that would pass it, or pass the answer's own bound, stops the reading
// (OverBound), and the run stops the child.
class TOutput {
  public:
    TOutput(std::size_t memoryBound, uint64_t maxBytes, std::shared_ptr<TIdSpoolBudget> budget)
        : FBound(memoryBound), FMaxBytes(maxBytes), FCharge(std::move(budget)) {}

    // false once the writers have all gone.
    bool Drain(int fd) {
        if (!FSpilled) {
            const bool open = FMemory.Drain(fd, FBound + 1);
            if (FMemory.Total() > FMaxBytes) return StopOverAnswerBound(open);
            if (FMemory.Total() <= FBound) return open;
            Spill();
            if (!open) return false;
        }
        char buffer[65536];
        return DrainPipe(
            fd,
            [&] {
                return Stopped() ? std::pair<char*, std::size_t>(nullptr, 0)
                                 : std::pair<char*, std::size_t>(buffer, sizeof(buffer));
            },
            [&](std::size_t n) { Keep(std::string_view(buffer, n)); });
    }

    // errno of a failed write to the file, 0 while all is well.
    int Error() const { return FError; }
    // Why the output passed a bound, empty while it has not.
    const std::string& OverBound() const { return FOverBound; }
    // The errno that stands for it: ENOSPC (the server's spool bound) or
    // EFBIG (the answer's own).
    int OverBoundError() const { return FOverBoundError; }
    // Everything read so far, kept or not.
    uint64_t Bytes() const { return FBytes + FMemory.Total(); }

    void TakeInto(TCGIProcessResult& result) {
        result.OutputBytes = FBytes + FMemory.Total();
        if (!FSpilled) {
            result.Output = FMemory.Take();
            return;
        }
        result.Output = std::move(FHead);
        if (FFile >= 0) {
            result.OutputFile = std::make_unique<TFileStream>(FFile, FFileSize, std::move(FCharge));
            FFile = -1;
        }
    }

    ~TOutput() { CloseFile(FFile); }
    TOutput(const TOutput&) = delete;
    TOutput& operator=(const TOutput&) = delete;

  private:
    bool Stopped() const { return FError != 0 || !FOverBound.empty(); }

    bool StopOverAnswerBound(bool open) {
        FOverBound = "it wrote more than " + std::to_string(FMaxBytes) +
                     " bytes, the most one answer may hold";
        FOverBoundError = EFBIG;
        return open;
    }

    void Spill() {
        FSpilled = true;
        std::string text = FMemory.Take();
        FBytes = text.size();
        std::size_t bodyStart = 0;
        // A header block past the bound is no header block at all; the output
        // will not be used, so nothing more of it is kept.
        if (FindCGIHeaderEnd(text, bodyStart) == std::string::npos) return;
        FHead.assign(text, 0, bodyStart);
        FFile = CreateUnlinkedTempFile();
        if (FFile < 0) {
            FError = errno;
            return;
        }
        Write(std::string_view(text).substr(bodyStart));
    }

    void Keep(std::string_view piece) {
        if (FBytes + piece.size() > FMaxBytes) {
            StopOverAnswerBound(true);
            return;
        }
        FBytes += piece.size();
        if (FFile >= 0 && FError == 0) Write(piece);
    }

    void Write(std::string_view piece) {
        if (!FCharge.Add(piece.size())) {
            FOverBound = "the server's temporary space is full (" + std::to_string(piece.size()) +
                         " more bytes for this output's file would pass " +
                         FCharge.Budget()->Describe() + ")";
            FOverBoundError = ENOSPC;
            return;
        }
        if (int err = WriteFileAt(FFile, piece, FFileSize); err != 0) {
            FError = err;
            return;
        }
        FFileSize += static_cast<int64_t>(piece.size());
    }

    std::size_t FBound;
    uint64_t FMaxBytes;
    TOutputBlocks FMemory;
    bool FSpilled = false;
    std::string FHead;
    int FFile = -1;
    int64_t FFileSize = 0;
    uint64_t FBytes = 0;
    int FError = 0;
    std::string FOverBound;
    int FOverBoundError = 0;
    TIdSpoolCharge FCharge;
};

// Standard error as lines for the log, up to a count of lines and of bytes;
// past either only the lines are counted.
class TErrorLines {
  public:
    TErrorLines(std::size_t maxLines, std::size_t maxBytes)
        : FMaxLines(maxLines), FMaxBytes(maxBytes) {}

    bool Drain(int fd) {
        return DrainInto(fd, [this](std::string_view piece) { Add(piece); });
    }

    void TakeInto(TCGIProcessResult& result) {
        if (!FPartial.empty()) Finish(std::move(FPartial));
        result.ErrorLines = std::move(FLines);
        result.ErrorLinesDropped = FDropped + (FDroppingLine ? 1 : 0);
    }

  private:
    void Add(std::string_view piece) {
        while (!piece.empty()) {
            const std::size_t lf = piece.find('\n');
            const std::string_view part = piece.substr(0, lf);
            const bool ends = lf != std::string_view::npos;
            piece.remove_prefix(ends ? lf + 1 : piece.size());
            if (FFull) {
                if (!part.empty()) FDroppingLine = true;
                if (ends) {
                    if (FDroppingLine) ++FDropped;
                    FDroppingLine = false;
                }
                continue;
            }
            if (FKept + part.size() > FMaxBytes) {
                FFull = true;
                FDroppingLine = true;
                if (ends) {
                    ++FDropped;
                    FDroppingLine = false;
                }
                FPartial.clear();
                continue;
            }
            FKept += part.size();
            FPartial.append(part);
            if (ends) Finish(std::move(FPartial));
        }
    }

    void Finish(std::string line) {
        FPartial.clear();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (FLines.size() >= FMaxLines) {
            FFull = true;
            ++FDropped;
            return;
        }
        FLines.push_back(std::move(line));
    }

    std::size_t FMaxLines, FMaxBytes;
    std::vector<std::string> FLines;
    std::string FPartial;
    std::size_t FKept = 0;
    std::size_t FDropped = 0;
    bool FFull = false;
    bool FDroppingLine = false;
};

// The bytes still to be written to the child: the body stream's, a piece at a
// time, then the text.
class TInput {
  public:
    TInput(TStream* body, std::string_view text) : FBody(body), FText(text) {
        if (FBody) FBody->SetPosition(0);
    }
    TInput(const TInput&) = delete;
    TInput& operator=(const TInput&) = delete;

    // The next bytes to write; empty once everything is written.
    std::string_view Pending() {
        while (FPiece.empty()) {
            if (FBody) {
                const std::size_t n = FBody->Read(FBuffer, sizeof(FBuffer));
                if (n > 0) {
                    FPiece = std::string_view(FBuffer, n);
                    break;
                }
                FBody = nullptr;
            }
            if (FText.empty()) break;
            FPiece = FText;
            FText = {};
        }
        return FPiece;
    }
    void Written(std::size_t count) { FPiece.remove_prefix(count); }

  private:
    TStream* FBody;
    std::string_view FText;
    std::string_view FPiece;
    char FBuffer[65536];
};

int MsUntil(Clock::time_point now, Clock::time_point then) {
    if (then <= now) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(then - now).count();
    return static_cast<int>(std::min<long long>(ms, 60000));
}

int64_t Microseconds(Clock::time_point instant) {
    return std::chrono::duration_cast<std::chrono::microseconds>(instant.time_since_epoch())
        .count();
}

int Spawn(const TCGIProcessRequest& request, int in, int out, int err, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return rc;
    if (int rc = posix_spawnattr_init(&attr); rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return rc;
    }
    int rc = posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out, 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, err, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors that other threads open without close-on-exec stay out too.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    sigset_t noSignals;
    sigemptyset(&noSignals);
    // Signals the server ignores (SIGPIPE above all) would stay ignored across
    // exec; the child starts with the defaults.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig :
         {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ})
        sigaddset(&defaults, sig);
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &noSignals);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
    if (rc == 0)
        rc = posix_spawnattr_setflags(
            &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0) {
        std::vector<char*> envp;
        envp.reserve(request.Environment.size() + 1);
        for (const auto& entry : request.Environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        std::vector<char*> argv{const_cast<char*>(request.Program.c_str())};
        for (const std::string& argument : request.Arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        rc = posix_spawn(&pid, request.Program.c_str(), &actions, &attr, argv.data(), envp.data());
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

}  // namespace

namespace {

// One child's run, as the named steps RunCGIProcess takes: start the child,
// then rounds of feeding its input and collecting its output until it has
// ended (or a time-out, a spool failure or the grace after its end stops
// it), then reap it. Members are declared in the order the run needs them,
// so they go in the reverse one: the child is killed and reaped before its
// pipes close.
class TCGIRun {
  public:
    explicit TCGIRun(const TCGIProcessRequest& request)
        : FRequest(request),
          FTimeOut(std::max(request.TimeOutMs, 0)),
          FGrace(std::max(request.OutputGraceMs, 0)),
          FOutput(request.OutputMemoryBound, request.OutputMaxBytes, request.SpoolBudget),
          FErrors(request.ErrorLinesKept, request.ErrorBytesKept) {
        FResult.StartUs = Microseconds(Clock::now());
        FResult.EndUs = FResult.StartUs;
    }

    TCGIProcessResult Run() {
        if (!StartChild()) return std::move(FResult);
        BeginInput();
        while (Round()) {
        }
        return std::move(FResult);
    }

  private:
    bool StartChild();
    void BeginInput();
    // One wait on the pipes and what it brought; false once the run is over.
    bool Round();
    // Notes the child's end; false (the run's outcome set) when the run is over.
    bool NoteEndOrStop(Clock::time_point now);
    // False when the wait itself failed.
    bool WaitForPipes(Clock::time_point now);
    void FeedInput();
    void CollectOutput();
    void StopWriting();
    // Kills and reaps the child and gives the run this outcome.
    void StopAs(TCGIProcessOutcome outcome);
    // The child has ended (or the grace after its end ran out): reaps it.
    void Finish();

    const TCGIProcessRequest& FRequest;
    TCGIProcessResult FResult;
    const std::chrono::milliseconds FTimeOut;
    const std::chrono::milliseconds FGrace;
    TFd FInRead, FInWrite, FOutRead, FOutWrite, FErrRead, FErrWrite;
    pid_t FPid = 0;
    std::unique_ptr<TChild> FChild;
    std::unique_ptr<TSigPipeBlock> FSigPipeBlock;
    TFd FPidFd;
    TOutput FOutput;
    TErrorLines FErrors;
    std::unique_ptr<TInput> FInput;
    bool FWriting = false;
    // While writing, the deadline is a time-out after the last piece the
    // child took; after it, a time-out after the end of the input.
    Clock::time_point FDeadline;
    bool FEnded = false;
    Clock::time_point FEndedAt;
    // The slots of this round's wait, -1 for a pipe not waited on.
    pollfd FFds[4];
    int FInSlot = -1, FOutSlot = -1, FErrSlot = -1;
};

bool TCGIRun::StartChild() {
    // A NUL would make the name stop early and start some other file.
    if (FRequest.Program.empty() || FRequest.Program.find('\0') != std::string::npos) {
        FResult.SpawnError = ENOENT;
        return false;
    }
    if (!MakePipe(FInRead, FInWrite) || !MakePipe(FOutRead, FOutWrite) ||
        !MakePipe(FErrRead, FErrWrite)) {
        FResult.Outcome = TCGIProcessOutcome::PipeFailed;
        FResult.SpawnError = errno;
        return false;
    }
    if (int rc = Spawn(FRequest, FInRead.Get(), FOutWrite.Get(), FErrWrite.Get(), FPid); rc != 0) {
        FResult.SpawnError = rc;
        return false;
    }
    FChild = std::make_unique<TChild>(FPid);
    FResult.ProcessId = FPid;
    FSigPipeBlock = std::make_unique<TSigPipeBlock>();
    // The child's ends are the child's alone.
    FInRead.Close();
    FOutWrite.Close();
    FErrWrite.Close();
    SetNonBlocking(FInWrite.Get());
    SetNonBlocking(FOutRead.Get());
    SetNonBlocking(FErrRead.Get());
    FPidFd.Reset(OpenPidFd(FPid));
    return true;
}

void TCGIRun::BeginInput() {
    FInput = std::make_unique<TInput>(FRequest.InputBody, FRequest.Input);
    FWriting = !FInput->Pending().empty();
    if (!FWriting) FInWrite.Close();
    FDeadline = Clock::now() + FTimeOut;
}

bool TCGIRun::Round() {
    const Clock::time_point now = Clock::now();
    if (!NoteEndOrStop(now)) return false;
    if (!WaitForPipes(now)) {
        // A wait that cannot wait ends the run as the child's end would.
        Finish();
        return false;
    }
    if (FInSlot >= 0 && FFds[FInSlot].revents != 0) FeedInput();
    if (FOutSlot >= 0 && FFds[FOutSlot].revents != 0) CollectOutput();
    if (FErrSlot >= 0 && FFds[FErrSlot].revents != 0 && !FErrors.Drain(FErrRead.Get()))
        FErrRead.Close();
    if (FOutput.Error() != 0) {
        StopAs(TCGIProcessOutcome::SpoolFailed);
        FResult.SpawnError = FOutput.Error();
        return false;
    }
    if (!FOutput.OverBound().empty()) {
        StopAs(TCGIProcessOutcome::OverBound);
        FResult.BoundReason = FOutput.OverBound();
        FResult.SpawnError = FOutput.OverBoundError();
        FResult.OutputBytes = FOutput.Bytes();
        return false;
    }
    return true;
}

bool TCGIRun::NoteEndOrStop(Clock::time_point now) {
    if (!FEnded && HasEnded(FPid)) {
        FEnded = true;
        FEndedAt = now;
        StopWriting();
    }
    if (FEnded && !FOutRead.Open() && !FErrRead.Open()) {
        Finish();
        return false;
    }
    if (FEnded && now >= FEndedAt + FGrace) {
        FResult.OutputCut = true;
        FChild->KillGroup();
        Finish();
        return false;
    }
    if (!FEnded && now >= FDeadline) {
        StopAs(TCGIProcessOutcome::TimedOut);
        FResult.InputLeft = FWriting;
        return false;
    }
    return true;
}

bool TCGIRun::WaitForPipes(Clock::time_point now) {
    nfds_t count = 0;
    FInSlot = FOutSlot = FErrSlot = -1;
    if (FWriting) {
        FInSlot = static_cast<int>(count);
        FFds[count++] = {FInWrite.Get(), POLLOUT, 0};
    }
    if (FOutRead.Open()) {
        FOutSlot = static_cast<int>(count);
        FFds[count++] = {FOutRead.Get(), POLLIN, 0};
    }
    if (FErrRead.Open()) {
        FErrSlot = static_cast<int>(count);
        FFds[count++] = {FErrRead.Get(), POLLIN, 0};
    }
    if (!FEnded && FPidFd.Open()) FFds[count++] = {FPidFd.Get(), POLLIN, 0};
    int wait = MsUntil(now, FEnded ? FEndedAt + FGrace : FDeadline);
    // Without a process descriptor the child's end is looked for this often.
    if (!FEnded && !FPidFd.Open()) wait = std::min(wait, 20);
    return ::poll(FFds, count, wait) >= 0 || errno == EINTR;
}

void TCGIRun::FeedInput() {
    bool done = false;
    for (;;) {
        const std::string_view pending = FInput->Pending();
        if (pending.empty()) {
            done = true;
            break;
        }
        const ssize_t n =
            ::write(FInWrite.Get(), pending.data(), std::min<std::size_t>(pending.size(), 65536));
        if (n > 0) {
            FInput->Written(static_cast<std::size_t>(n));
            FDeadline = Clock::now() + FTimeOut;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A full pipe waits for the next poll; anything else (EPIPE: the
            // child closed its input) ends the write stage.
            done = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }
    }
    if (done) StopWriting();
}

void TCGIRun::CollectOutput() {
    const bool first = FOutput.Bytes() == 0;
    if (!FOutput.Drain(FOutRead.Get())) FOutRead.Close();
    if (first && FOutput.Bytes() != 0) FResult.FirstByteUs = Microseconds(Clock::now());
}

void TCGIRun::StopWriting() {
    if (!FWriting) return;
    FWriting = false;
    FInWrite.Close();
    FDeadline = Clock::now() + FTimeOut;
}

void TCGIRun::StopAs(TCGIProcessOutcome outcome) {
    FChild->KillGroup();
    FResult.WaitStatus = FChild->Reap();
    FResult.EndUs = Microseconds(Clock::now());
    FResult.Outcome = outcome;
    FErrors.TakeInto(FResult);
}

void TCGIRun::Finish() {
    if (!FEnded) FChild->KillGroup();
    FResult.WaitStatus = FChild->Reap();
    FResult.EndUs = Microseconds(FEnded ? FEndedAt : Clock::now());
    FResult.Outcome = TCGIProcessOutcome::Finished;
    FOutput.TakeInto(FResult);
    FErrors.TakeInto(FResult);
}

}  // namespace

TCGIProcessResult RunCGIProcess(const TCGIProcessRequest& request) {
    return TCGIRun(request).Run();
}
