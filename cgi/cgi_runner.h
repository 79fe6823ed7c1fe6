#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cgi/cgi_child_slots.h"
#include "cgi/cgi_environment.h"
#include "cgi/cgi_limits.h"
#include "cgi/php_debugger.h"
#include "engine/reverse_name_cache.h"
#include "engine/spool_budget.h"

class TFastCGIBackend;
class TFileStream;
class TPhpScanFolder;
class TIdCustomHTTPServer;
class TIdPeerThread;
class TIdHTTPRequestInfo;
class TIdHTTPResponseInfo;

// What one request runs, as the dispatcher's route found it.
struct TCGIScript {
    std::string Program;     // started: the interpreter, or the program file itself
    std::string ScriptFile;  // the file the request names (for a program, Program)
    std::string ScriptName;  // the URL prefix that names ScriptFile
    std::string PathInfo;    // the request path after that prefix; empty when none
    // A named site's own values where they may differ from the runner's: its
    // application mode (unset: the runner's) and its script time-out (0: the runner's).
    std::optional<bool> Application;
    int TimeOutMs = 0;
};

// The values a run reads, as one value.
struct TCGIRunnerSettings {
    int TimeOutMs = limits::CgiTimeOutMs;
    std::string TimeOutMsg = "<html><body><h1><center>Process was terminated.</body></html>";
    std::string ErrorMsg = "<html><body><h1><center>Internal Server Error</body></html>";
    std::string ServerAdmin = "webmaster@localhost";
    // SERVER_SOFTWARE, the server's name as it gives it; unset, the row is
    // left out. A value, so a run never reaches into the server for it.
    std::optional<std::string> ServerSoftware;
    bool PHPSupport = true;
    std::string PHPIniPath;
    // What PHP applications expect: the environment as RFC 3875 and the
    // common servers give it, and a script's own status kept beside its
    // Location. Off (the default), both are the described ones.
    bool Application = false;
    // A request that found no free child slot within this wait gets 503 with
    // Retry-After; the wait does not count toward the time-out.
    int QueueWaitMs = limits::CgiQueueWaitMs;
    // Output past this many bytes is kept in an unlinked temporary file and
    // sent from there.
    std::size_t OutputMemoryBound = limits::CgiOutputMemoryBound;
    // What spooled output is charged to, shared with the server's spooled
    // bodies (none: unbounded), and the most one answer's output may come
    // to (and never more than a quarter of that budget's bound). A run that
    // would pass either is stopped and answered 500 saying why.
    std::shared_ptr<TIdSpoolBudget> SpoolBudget;
    uint64_t OutputMaxBytes = limits::CgiOutputMaxBytes;
    // Caught mail: PHP's mail() hands each message to SendmailProgram, which
    // keeps it in MailFolder. Either empty: PHP's own sendmail_path.
    std::string SendmailProgram;
    std::string MailFolder;
    // The scan folders PHP reads instead of its own (without Xdebug's file);
    // none: PHP's own.
    std::shared_ptr<TPhpScanFolder> ScanFolder;
    // The debugger on demand: PHP requests from this machine that carry an
    // Xdebug trigger run in a php-cgi of their own with this xdebug.so, one
    // at a time, without a time-out, connecting to a client on this port.
    // Empty: no request is debugged.
    std::string XdebugExtension;
    int XdebugClientPort = limits::XdebugClientPort;
};

// The sendmail_path value that hands PHP's messages to program, keeping them
// in folder under tag: PHP runs it through the shell, so both paths are quoted
// for it. When a path holds a character the quoting cannot carry through
// php.ini's own quotes, a command that refuses every message, so mail() fails.
std::string CaughtMailCommand(const std::string& program, const std::string& folder,
                              const std::string& tag);
// Whether path can be carried through that quoting.
bool CaughtMailQuotable(const std::string& path);
// The file names of folder's messages kept under tag, in the order they were kept.
// The tag the worker pool's workers keep their messages under.
inline constexpr const char* kPoolMailTag = "pool";
std::vector<std::string> CaughtMailFiles(const std::string& folder, const std::string& tag);

// Runs one script or program per request as a CGI child and turns its output
// into the response. Its settings and backend may be changed from another
// thread while requests run: each run takes them whole, the old or the new.
class TidCGIRunner {
  public:
    using TNotifyEvent = std::function<void(TidCGIRunner& sender)>;
    using TLogEvent = std::function<void(const std::string& line)>;

    TidCGIRunner();
    virtual ~TidCGIRunner() = default;
    TidCGIRunner(const TidCGIRunner&) = delete;
    TidCGIRunner& operator=(const TidCGIRunner&) = delete;

    // The runner's values, taken whole by each run at its start: a change
    // made while requests run reaches the next ones, never half of a run.
    std::shared_ptr<const TCGIRunnerSettings> Settings() const { return FSettings.load(); }
    void SetSettings(TCGIRunnerSettings settings) {
        FSettings.store(std::make_shared<const TCGIRunnerSettings>(std::move(settings)));
    }
    // A copy of the current settings, changed and put in their place. For one
    // thread that configures the runner (another's change in between is lost).
    template <typename TChange>
    void ChangeSettings(TChange change) {
        TCGIRunnerSettings settings = *Settings();
        change(settings);
        SetSettings(std::move(settings));
    }

    // At most this many children of this runner run at once (at start, four
    // per CPU this process may run on); further requests wait for a slot, and
    // one that waited QueueWaitMs gets 503 with Retry-After. The wait does not
    // count toward the time-out.
    int ChildLimit() const;
    void SetChildLimit(int count);

    // Requests whose program is this interpreter go to the FastCGI backend
    // instead of a child of their own; none (the default) starts a child for
    // each. Set while the server is stopped.
    void SetFastCGI(std::shared_ptr<TFastCGIBackend> backend, std::string interpreter);
    std::shared_ptr<TFastCGIBackend> FastCGI() const;

    // Set once when the runner is wired up, before requests are served.
    TNotifyEvent BeforeExecute;
    TNotifyEvent AfterExecute;
    // Receives, once the child has ended, each line it wrote to standard error
    // behind the program's file name ("php-cgi: "), so that no line of a child
    // can pass for one of the server's; then a line saying why the run failed,
    // when it did (the start's reason, the signal that ended it, the time-out).
    TLogEvent OnLog;

    // Runs the script for the request and fills the response: a 500 page with
    // ErrorMsg or TimeOutMsg on failure, else the child's status, header lines
    // and body, with the body's length. Returns ContentLength.
    virtual int32_t RunScript(const TCGIScript& AScript, TIdPeerThread& AThread,
                              const TIdHTTPRequestInfo& ARequestInfo,
                              TIdHTTPResponseInfo& AResponseInfo, const std::string& ADocumentRoot);
    // A program run on the document itself: the file is root and RequestPath
    // joined and expanded, named by RequestPath, with APathInfo as its path info.
    int32_t RunScript(const std::string& AScript, TIdPeerThread& AThread,
                      const TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo,
                      const std::string& ADocumentRoot, const std::string& APathInfo);

    // The environment input for a request, the peer's name looked up and the
    // server variables read; RunScript builds the environment from it.
    TCGIEnvironmentInput EnvironmentInput(const TCGIScript& AScript, TIdPeerThread& AThread,
                                          const TIdHTTPRequestInfo& ARequestInfo,
                                          const std::string& ADocumentRoot) const;
    // The same with the peer's name found already.
    TCGIEnvironmentInput EnvironmentInput(const TCGIScript& AScript, TIdPeerThread& AThread,
                                          const TIdHTTPRequestInfo& ARequestInfo,
                                          const std::string& ADocumentRoot,
                                          std::string remoteHost) const;

  private:
    // The answer for a program's output: its status and header lines, its
    // body in BodyText or, when it was spooled, in the reply stream, and the
    // body's length. Nothing is sent here: the engine writes the answer.
    int32_t AnswerWithOutput(const TCGIScript& AScript, std::string output,
                             std::unique_ptr<TFileStream> outputFile,
                             TIdHTTPResponseInfo& AResponseInfo) const;
    int32_t RunFastCGI(TFastCGIBackend& backend, const TCGIScript& AScript, TIdPeerThread& AThread,
                       const TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo,
                       const std::string& ADocumentRoot);

    mutable std::mutex FLock;
    std::shared_ptr<TFastCGIBackend> FFastCGI;
    std::string FFastCGIInterpreter;
    std::atomic<std::shared_ptr<const TCGIRunnerSettings>> FSettings{
        std::make_shared<const TCGIRunnerSettings>()};
    TCGIChildSlots FSlots;
    TPhpDebugGate FDebugGate;
    // REMOTE_HOST for every run, kept briefly and bounded in time.
    mutable TReverseNameCache FNames;
};
