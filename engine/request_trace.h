#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TIdHTTPRequestInfo;
class TIdHTTPResponseInfo;

enum class TIdProgramEnd {
    Exited,
    Signalled,
    TimedOut,
    NotStarted,
    OutputLost,  // the server could not keep the output (StartError says why); killed
};

// One CGI child's run as the runner saw it. The views and lists belong to the
// caller and only live for the call; a trace copies what it keeps.
struct TIdProgramRun {
    std::string_view Program;
    const std::vector<std::string>* Environment = nullptr;  // "NAME=value" entries
    std::string_view Input;                                 // written to standard input
    TIdProgramEnd End = TIdProgramEnd::Exited;
    int ExitCode = 0;
    int Signal = 0;
    int StartError = 0;  // errno of the failed start, or of the lost output
    // Why it could not start when no errno tells it (a FastCGI server that
    // refused or could not be reached).
    std::string_view StartReason;
    int TimeOutMs = 0;
    // Everything the child wrote to standard output, header block included;
    // empty after a time-out, whose output is dropped.
    std::string_view Output;
    // All the child wrote to standard output, also what Output does not hold
    // (a large body kept in a file); 0 means Output's size.
    uint64_t OutputBytes = 0;
    const std::vector<std::string>* ErrorLines = nullptr;  // standard error, line by line
    // Steady-clock instants in microseconds (SteadyMicroseconds); FirstByteUs
    // is 0 when the child wrote nothing to standard output.
    int64_t StartUs = 0;
    int64_t FirstByteUs = 0;
    int64_t EndUs = 0;
    // The file names of the messages the run's mail() calls left in the mail
    // folder while mail is caught.
    const std::vector<std::string>* Mail = nullptr;
    // The run was started with a debugger (Xdebug) for this request.
    bool Debugged = false;
};

// Told what one request went through by the parts that handle it: the command
// loop, the CGI runner and the handler above them (which may hear more through
// a trace of its own kind), all on the request's own thread. A
// trace belongs to that thread alone. Every call is cheap and never throws:
// watching a request must not change its answer. What was told is kept when
// the trace is destroyed, also when the request ended with an error midway.
class TIdRequestTrace {
  public:
    virtual ~TIdRequestTrace() = default;

    // The request as read: records, the target as sent and the peer's port.
    virtual void RequestRead(const TIdHTTPRequestInfo& request, std::string_view target,
                             int remotePort) noexcept = 0;
    // The command loop refused the request: the status it answers (0 when it
    // closes without an answer), the rule broken and the request line as far
    // as it was read.
    virtual void Rejected(int status, std::string_view rule,
                          std::string_view requestLine) noexcept = 0;
    virtual void ProgramRan(const TIdProgramRun& run) noexcept = 0;
    // The handler failed; the message became the 500 page.
    virtual void HandlerFailed(std::string_view message) noexcept = 0;
    // The answer as sent (status, built header lines, cookies) and the bytes
    // that went out on the connection for it.
    virtual void Answered(const TIdHTTPResponseInfo& response, int64_t bytesSent) noexcept = 0;
};

// Makes one trace per request. Set on the server while it is stopped and read
// without a lock while it runs; any thread may call BeginRequest.
class TIdRequestTracer {
  public:
    virtual ~TIdRequestTracer() = default;
    virtual std::unique_ptr<TIdRequestTrace> BeginRequest() = 0;
};
