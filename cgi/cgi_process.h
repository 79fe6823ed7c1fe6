#pragma once

#include <sys/types.h>

#include <cstdint>

#include <memory>
#include <string>
#include <vector>

#include "cgi/cgi_limits.h"
#include "engine/spool_budget.h"
#include "engine/streams.h"

// One CGI child: the program is executed directly (argument 0 is its path and
// there is no other; no shell ever reads the name), with exactly the given
// environment, in a process group of its own, in the server's working folder.
// The child holds only descriptors 0, 1 and 2; standard error has its own pipe.
struct TCGIProcessRequest {
    std::string Program;
    std::vector<std::string> Arguments;    // after the program's own name
    std::vector<std::string> Environment;  // "NAME=value" entries
    // The child's standard input: InputBody's bytes from its start, when set (a
    // request body spooled to a file is read from there a piece at a time, never
    // whole), then Input. The stream is not owned and must outlive the run.
    TStream* InputBody = nullptr;
    std::string Input;
    // How long the child may run once its input is written. While it is
    // written, how long the child may take none of it: every piece it takes
    // starts the wait again, so a large upload read at any pace is never cut
    // off for its size alone.
    int TimeOutMs = limits::CgiTimeOutMs;
    // How long the output may stay open once the child has ended (a program it
    // started can hold it); then reading stops, what was written is the
    // answer, and the group is killed.
    int OutputGraceMs = limits::CgiTimeOutMs;
    // Output past this many bytes goes to an unlinked temporary file.
    std::size_t OutputMemoryBound = limits::CgiOutputMemoryBound;
    // The file's bytes are charged here before they are written (none:
    // unbounded); output that would pass it, or pass OutputMaxBytes in all,
    // stops the child.
    std::shared_ptr<TIdSpoolBudget> SpoolBudget;
    uint64_t OutputMaxBytes = limits::CgiOutputMaxBytes;
    // Standard error kept for the log; what goes past is only counted.
    std::size_t ErrorLinesKept = limits::CgiErrorLinesKept;
    std::size_t ErrorBytesKept = limits::CgiErrorBytesKept;
};

enum class TCGIProcessOutcome {
    PipeFailed,   // no pipe could be made; SpawnError holds the errno
    SpawnFailed,  // the program could not be started; SpawnError says why
    TimedOut,     // the whole group was killed; output is discarded (Output empty)
                  // InputLeft tells whether it stalled while taking its input
    SpoolFailed,  // the output file could not be written (SpawnError); the group was killed
    OverBound,    // the output would pass a bound (BoundReason says which, SpawnError is
                  // ENOSPC for the server's spool bound, EFBIG for the answer's); killed
    Finished,     // the child ended; Output holds what it wrote
};

struct TCGIProcessResult {
    TCGIProcessOutcome Outcome = TCGIProcessOutcome::SpawnFailed;
    int SpawnError = 0;   // errno of the failed start
    pid_t ProcessId = 0;  // also the id of its process group
    int WaitStatus = 0;   // as waitpid reports it
    // All the output; or, once it outgrew the memory bound, its header block
    // up to and including its empty line, with the rest in OutputFile. An output
    // whose header block alone outgrew the bound has none: Output stays empty
    // and the rest is read and dropped.
    std::string Output;
    std::unique_ptr<TFileStream> OutputFile;
    uint64_t OutputBytes = 0;  // everything the child wrote to standard output
    // The lines written to standard error, without their line ends, for the
    // caller to log once the child has ended, and how many more there were.
    std::vector<std::string> ErrorLines;
    std::size_t ErrorLinesDropped = 0;
    // Why an OverBound run was stopped, with the figures.
    std::string BoundReason;
    // The output was still open when the grace after the child's end ran out.
    bool OutputCut = false;
    // A time-out came while the child still had input to take.
    bool InputLeft = false;
    // Steady-clock instants in microseconds (std::chrono::steady_clock): the
    // start, the first byte on standard output (0 when none came) and the end.
    int64_t StartUs = 0;
    int64_t FirstByteUs = 0;
    int64_t EndUs = 0;
};

// Runs the child to its end on the calling thread (one poll loop; no helper
// threads, no global state, so any number of threads may call it at once).
// The input is closed once written, so a child reading to its end sees it.
// The child is always reaped before this returns.
TCGIProcessResult RunCGIProcess(const TCGIProcessRequest& request);
