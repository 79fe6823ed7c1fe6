#include "cgi/cgi_runner.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "cgi/cgi_limits.h"
#include "cgi/cgi_output.h"
#include "cgi/cgi_process.h"
#include "cgi/fastcgi_backend.h"
#include "cgi/php_scan_folder.h"
#include "engine/base/date_time.h"
#include "engine/base/exceptions.h"
#include "engine/http_request_info.h"
#include "engine/http_response_info.h"
#include "engine/http_server.h"
#include "engine/platform/clock.h"
#include "engine/platform/file_system.h"
#include "engine/platform/process_limits.h"
#include "engine/platform/signal_names.h"
#include "engine/platform/stopwatch.h"
#include "engine/request_trace.h"
#include "engine/strings.h"
#include "engine/tcp_server.h"

TidCGIRunner::TidCGIRunner()
    : FSlots(limits::CgiChildrenPerCpu * static_cast<int>(platform::UsableCpuCount())) {}

int TidCGIRunner::ChildLimit() const {
    return FSlots.Count();
}
void TidCGIRunner::SetChildLimit(int count) {
    FSlots.SetCount(count);
}
void TidCGIRunner::SetFastCGI(std::shared_ptr<TFastCGIBackend> backend, std::string interpreter) {
    std::lock_guard lock(FLock);
    FFastCGI = std::move(backend);
    FFastCGIInterpreter = std::move(interpreter);
}
std::shared_ptr<TFastCGIBackend> TidCGIRunner::FastCGI() const {
    std::lock_guard lock(FLock);
    return FFastCGI;
}

bool CaughtMailQuotable(const std::string& path) {
    for (char c : path)
        if (c == '\'' || c == '"' || c == '\\' || c == '$' || c == '`' ||
            static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}

std::string CaughtMailCommand(const std::string& program, const std::string& folder,
                              const std::string& tag) {
    // Catching was asked for, so a message must never leave by PHP's own
    // sendmail_path: a path that cannot be quoted makes mail() fail instead.
    if (!CaughtMailQuotable(program) || !CaughtMailQuotable(folder) || !CaughtMailQuotable(tag))
        return "false";
    return "'" + program + "' --folder '" + folder + "' --tag '" + tag + "'";
}

namespace {

int64_t UnixMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A tag no other run of this server shares.
std::string NextMailTag() {
    static std::atomic<uint64_t> runs{0};
    return std::to_string(::getpid()) + "n" + std::to_string(++runs);
}

}  // namespace

std::vector<std::string> CaughtMailFiles(const std::string& folder, const std::string& tag) {
    std::vector<std::string> files;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return files;
    const std::string mark = "-" + tag + "-";
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.front() != '.' && name.find(mark) != std::string::npos &&
            name.compare(name.size() - 4, 4, ".eml") == 0)
            files.push_back(name);
    }
    ::closedir(dir);
    // The names begin with the time they were kept in milliseconds.
    std::sort(files.begin(), files.end());
    return files;
}

TCGIEnvironmentInput TidCGIRunner::EnvironmentInput(const TCGIScript& AScript,
                                                    TIdPeerThread& AThread,
                                                    const TIdHTTPRequestInfo& ARequestInfo,
                                                    const std::string& ADocumentRoot) const {
    return EnvironmentInput(AScript, AThread, ARequestInfo, ADocumentRoot,
                            FNames.NameOf(ARequestInfo.ClientAddress));
}

TCGIEnvironmentInput TidCGIRunner::EnvironmentInput(const TCGIScript& AScript,
                                                    TIdPeerThread& AThread,
                                                    const TIdHTTPRequestInfo& ARequestInfo,
                                                    const std::string& ADocumentRoot,
                                                    std::string remoteHost) const {
    TCGIEnvironmentInput in;
    const std::shared_ptr<const TCGIRunnerSettings> settings = Settings();
    in.ServerSoftware = settings->ServerSoftware;
    in.PHPSupport = settings->PHPSupport;
    in.PHPIniPath = settings->PHPIniPath;
    in.ServerAdmin = settings->ServerAdmin;
    in.Application = AScript.Application.value_or(settings->Application);
    in.AScript = AScript.Program;
    in.ScriptFile = AScript.ScriptFile;
    in.ScriptName = AScript.ScriptName;
    in.PathInfo = AScript.PathInfo;
    const auto& binding = AThread.Connection().SocketBinding();
    in.LocalIP = binding.IP;
    in.LocalPort = binding.Port;
    in.Secure = AThread.Connection().Secure();
    in.RequestMethod = ARequestInfo.RequestMethod;
    in.RequestPath = ARequestInfo.RequestPath;
    in.RequestTarget = RequestTargetOf(ARequestInfo.RequestLine);
    in.RemotePort = AThread.Connection().PeerBinding().RemotePort;
    in.ProtocolVersion = ARequestInfo.ProtocolVersion;
    in.ClientAddress = ARequestInfo.ClientAddress;
    in.Host = ARequestInfo.Host;
    in.QueryString = ARequestInfo.QueryText;
    in.HeaderLines.Assign(ARequestInfo.HeaderLines);
    in.BodyLength = ARequestInfo.BodyFile ? ARequestInfo.BodyFile->Size()
                                          : static_cast<int64_t>(ARequestInfo.FormText.size());
    in.RemoteHost = std::move(remoteHost);
    in.ADocumentRoot = ADocumentRoot;
    ReadServerVariables(in);
    return in;
}

namespace {

// Tells the request's trace how the child ran, while the request's own parts
// (environment, input) still exist.
void TraceRun(TIdRequestTrace& trace, const TCGIProcessRequest& request,
              const TCGIProcessResult& result, const std::vector<std::string>& mail,
              bool debugged) {
    TIdProgramRun run;
    run.Debugged = debugged;
    run.Mail = &mail;
    run.Program = request.Program;
    run.Environment = &request.Environment;
    run.Input = request.Input;
    run.TimeOutMs = request.TimeOutMs;
    switch (result.Outcome) {
        case TCGIProcessOutcome::PipeFailed:
        case TCGIProcessOutcome::SpawnFailed:
            run.End = TIdProgramEnd::NotStarted;
            run.StartError = result.SpawnError;
            break;
        case TCGIProcessOutcome::TimedOut:
            run.End = TIdProgramEnd::TimedOut;
            break;
        case TCGIProcessOutcome::SpoolFailed:
        case TCGIProcessOutcome::OverBound:
            run.End = TIdProgramEnd::OutputLost;
            run.StartError = result.SpawnError;
            break;
        case TCGIProcessOutcome::Finished:
            if (WIFSIGNALED(result.WaitStatus)) {
                run.End = TIdProgramEnd::Signalled;
                run.Signal = WTERMSIG(result.WaitStatus);
            } else {
                run.ExitCode = WIFEXITED(result.WaitStatus) ? WEXITSTATUS(result.WaitStatus) : 0;
            }
            break;
    }
    run.Output = result.Output;
    run.OutputBytes = result.OutputBytes;
    run.ErrorLines = &result.ErrorLines;
    run.StartUs = result.StartUs;
    run.FirstByteUs = result.FirstByteUs;
    run.EndUs = result.EndUs;
    trace.ProgramRan(run);
}

// The same for a request that a FastCGI backend ran: the program is named with
// where it ran, and the answer's end-request status stands for an exit code.
void TraceFastCGIRun(TIdRequestTrace& trace, const TCGIScript& script, TFastCGIBackend& backend,
                     const TFastCGIRequest& request, const TFastCGIResult& result, int64_t startUs,
                     const std::vector<std::string>& mail) {
    const std::string where = script.Program + " in " + backend.Describe();
    TIdProgramRun run;
    run.Mail = &mail;
    run.Program = where;
    run.Environment = &request.Environment;
    run.Input = request.Input;
    run.TimeOutMs = request.TimeOutMs;
    switch (result.Outcome) {
        case TFastCGIOutcome::Finished:
            run.ExitCode = static_cast<int>(result.End.AppStatus);
            break;
        case TFastCGIOutcome::TimedOut:
            run.End = TIdProgramEnd::TimedOut;
            break;
        case TFastCGIOutcome::NotSent:
        case TFastCGIOutcome::Busy:
        case TFastCGIOutcome::Failed:
            run.End = TIdProgramEnd::NotStarted;
            run.StartReason = result.Reason;
            if (result.OverBound) {
                run.End = TIdProgramEnd::OutputLost;
                run.StartError = ENOSPC;
            }
            break;
    }
    run.Output = result.Output;
    run.OutputBytes = result.Output.size() +
                      (result.OutputFile ? static_cast<uint64_t>(result.OutputFile->Size()) : 0);
    run.ErrorLines = &result.ErrorLines;
    run.StartUs = startUs;
    run.EndUs = SteadyMicroseconds();
    trace.ProgramRan(run);
}

int32_t ErrorPage(TIdHTTPResponseInfo& response, const std::string& message) {
    response.BodyText = message;
    response.SetContentLength(static_cast<int32_t>(message.size()));
    response.SetStatus(500);
    return static_cast<int32_t>(response.ContentLength());
}

std::string FileNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The run as a person reading the log needs it: the program, and for an
// interpreter the script it was given.
std::string RunName(const TCGIScript& script) {
    if (script.ScriptFile.empty() || script.ScriptFile == script.Program) return script.Program;
    return script.Program + " (script " + script.ScriptFile + ")";
}

// Why a run did not end as a program should, or "" when it did.
std::string FailureLine(const TCGIScript& script, const TCGIProcessResult& result, int timeOutMs) {
    const std::string name = RunName(script);
    switch (result.Outcome) {
        case TCGIProcessOutcome::PipeFailed:
            return "";
        case TCGIProcessOutcome::SpawnFailed:
            return "CGI program " + name +
                   " could not be started: " + SystemReason(result.SpawnError);
        case TCGIProcessOutcome::TimedOut:
            if (result.InputLeft)
                return "CGI program " + name + " was killed after it took none of its input for " +
                       std::to_string(timeOutMs) + " ms";
            return "CGI program " + name + " was killed after the time-out of " +
                   std::to_string(timeOutMs) + " ms";
        case TCGIProcessOutcome::SpoolFailed:
            return "CGI program " + name + " was killed: its output could not be kept: " +
                   InOutErrorText(result.SpawnError);
        case TCGIProcessOutcome::OverBound:
            return "CGI program " + name + " was killed after " +
                   std::to_string(result.OutputBytes) + " bytes of output: " + result.BoundReason +
                   "; answered 500";
        case TCGIProcessOutcome::Finished:
            break;
    }
    if (!WIFSIGNALED(result.WaitStatus)) return "";
    const int sig = WTERMSIG(result.WaitStatus);
    return "CGI program " + name + " was ended by signal " + std::to_string(sig) + " (" +
           SignalName(sig) + ") after writing " + std::to_string(result.OutputBytes) + " bytes";
}

// The most one answer's output may come to.
uint64_t AnswerBound(const TCGIRunnerSettings& settings) {
    if (!settings.SpoolBudget) return settings.OutputMaxBytes;
    return std::min(settings.OutputMaxBytes,
                    settings.SpoolBudget->Bound() / limits::CgiOutputSpoolShareDivisor);
}

// The runner's own error page: the status's reason as its heading, then
// html (already escaped).
int32_t ErrorPage(TIdHTTPResponseInfo& response, int status, const std::string& html) {
    response.SetStatus(status);
    response.BodyText = "<html><head><title>Error</title></head><body><h1>" + response.ReasonText +
                        "</h1>" + html + "</body></html>";
    response.SetContentLength(static_cast<int64_t>(response.BodyText.size()));
    return static_cast<int32_t>(response.ContentLength());
}

// The answer to a run stopped at a bound of its output, saying which.
int32_t OverBoundPage(TIdHTTPResponseInfo& response, const std::string& reason) {
    return ErrorPage(response, 500,
                     "The program's output was not kept: " + HtmlEscape(reason) + ".");
}

// The answer to a request that found no free child slot in time.
int32_t Unavailable(TIdHTTPResponseInfo& response) {
    const int32_t length = ErrorPage(response, 503, "");
    response.CustomHeaders.Add("Retry-After: " + std::to_string(limits::CgiRetryAfterSeconds));
    return length;
}

// The answer to a debugged request while another one is being debugged.
int32_t DebuggerBusy(TIdHTTPResponseInfo& response, const std::string& holder) {
    const int32_t length =
        ErrorPage(response, 503, "A debugging session is running: " + HtmlEscape(holder));
    response.CustomHeaders.Add("Retry-After: " + std::to_string(limits::CgiRetryAfterSeconds));
    return length;
}

std::string ClockText(TDateTime at) {
    const TDateParts parts = DecodeDateTime(at);
    char text[16];
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d", parts.Hour, parts.Minute, parts.Second);
    return text;
}

// The gate held for one run, left on every way out.
struct TDebugSession {
    TPhpDebugGate* Gate = nullptr;
    ~TDebugSession() {
        if (Gate) Gate->Leave();
    }
};

}  // namespace

int32_t TidCGIRunner::RunScript(const std::string& AScript, TIdPeerThread& AThread,
                                const TIdHTTPRequestInfo& ARequestInfo,
                                TIdHTTPResponseInfo& AResponseInfo,
                                const std::string& ADocumentRoot, const std::string& APathInfo) {
    TCGIScript script;
    script.Program = AScript;
    script.ScriptFile = ExpandFileName(ADocumentRoot + ARequestInfo.RequestPath);
    script.ScriptName = ARequestInfo.RequestPath;
    script.PathInfo = APathInfo;
    return RunScript(script, AThread, ARequestInfo, AResponseInfo, ADocumentRoot);
}

int32_t TidCGIRunner::RunScript(const TCGIScript& AScript, TIdPeerThread& AThread,
                                const TIdHTTPRequestInfo& ARequestInfo,
                                TIdHTTPResponseInfo& AResponseInfo,
                                const std::string& ADocumentRoot) {
    if (BeforeExecute) BeforeExecute(*this);
    const std::shared_ptr<const TCGIRunnerSettings> settings = Settings();
    // A debugged request never goes to the pool: its php-cgi is started with
    // Xdebug for it alone, so no other request pays for the extension.
    const bool debugged = !settings->XdebugExtension.empty() && settings->PHPSupport &&
                          AScript.ScriptFile != AScript.Program &&
                          IsLoopbackAddress(ARequestInfo.ClientAddress) &&
                          HasXdebugTrigger(ARequestInfo.QueryText, ARequestInfo.HeaderLines);
    std::shared_ptr<TFastCGIBackend> backend;
    if (!debugged) {
        std::lock_guard lock(FLock);
        if (FFastCGI && AScript.Program == FFastCGIInterpreter) backend = FFastCGI;
    }
    if (backend) {
        // No child of its own, so no child slot: the pool bounds its workers
        // itself, and a FastCGI server its own children.
        struct TAfter {
            TidCGIRunner& Runner;
            ~TAfter() {
                if (Runner.AfterExecute) Runner.AfterExecute(Runner);
            }
        } after{*this};
        return RunFastCGI(*backend, AScript, AThread, ARequestInfo, AResponseInfo, ADocumentRoot);
    }
    // Looked up before the slot is taken: a slow name service must not hold a
    // slot that other clients' requests wait for.
    std::string remoteHost = FNames.NameOf(ARequestInfo.ClientAddress);
    // Taken before anything else of the run, so that the wait neither counts
    // toward the child's time-out nor holds pipes or an environment.
    TCGIChildSlot slot(FSlots);
    const int queueWait = settings->QueueWaitMs;
    TDebugSession session;
    if (debugged) {
        std::string holder;
        if (!FDebugGate.Enter(ARequestInfo.RequestMethod + " " + ARequestInfo.RequestPath,
                              ClockText(Now()), queueWait, holder)) {
            if (OnLog)
                OnLog("PHP script " + AScript.ScriptFile +
                      " was not debugged: a debugging session is running: " + holder +
                      "; answered 503");
            return DebuggerBusy(AResponseInfo, holder);
        }
        session.Gate = &FDebugGate;
    }
    if (!slot.Acquire(queueWait)) {
        if (OnLog)
            OnLog("CGI program " + RunName(AScript) + " found no free child slot within " +
                  std::to_string(queueWait) + " ms; answered 503");
        return Unavailable(AResponseInfo);
    }
    TCGIProcessResult result;
    const int timeOut = debugged                ? limits::PhpDebugTimeOutMs
                        : AScript.TimeOutMs > 0 ? AScript.TimeOutMs
                                                : settings->TimeOutMs;
    {
        // The request (the parameter text above all) goes as soon as the child has ended.
        TCGIProcessRequest request;
        request.Environment = BuildCGIEnvironment(
            EnvironmentInput(AScript, AThread, ARequestInfo, ADocumentRoot, std::move(remoteHost)));
        request.Program = AScript.Program;
        if (settings->ScanFolder && settings->PHPSupport && AScript.ScriptFile != AScript.Program) {
            if (auto scanDir = settings->ScanFolder->ScanDirFor(AScript.Program))
                request.Environment.push_back("PHP_INI_SCAN_DIR=" + *scanDir);
            else if (const std::string problem = settings->ScanFolder->ProblemToTell();
                     !problem.empty() && OnLog)
                OnLog("PHP reads its own scan folder, Xdebug's file included: " + problem);
        }
        std::string mailTag;
        if (!settings->SendmailProgram.empty() && !settings->MailFolder.empty() &&
            settings->PHPSupport && AScript.ScriptFile != AScript.Program) {
            mailTag = NextMailTag();
            const std::string command =
                CaughtMailCommand(settings->SendmailProgram, settings->MailFolder, mailTag);
            // In php.ini's double quotes, so that its own parser keeps the
            // shell's single quotes.
            if (!command.empty()) request.Arguments = {"-d", "sendmail_path=\"" + command + "\""};
        }
        if (debugged) {
            for (std::string& a :
                 XdebugArguments(settings->XdebugExtension, settings->XdebugClientPort))
                request.Arguments.push_back(std::move(a));
            if (OnLog)
                OnLog("PHP script " + AScript.ScriptFile + " runs under Xdebug for " +
                      ARequestInfo.ClientAddress + ", its debugger client at 127.0.0.1:" +
                      std::to_string(settings->XdebugClientPort) + ", without a time-out");
        }
        // A body spooled to its file is read by the child from there, whole.
        if (ARequestInfo.BodyFile)
            request.InputBody = ARequestInfo.BodyFile.get();
        else
            request.Input = ARequestInfo.RawParamText;
        request.TimeOutMs = timeOut;
        request.OutputMemoryBound = settings->OutputMemoryBound;
        request.OutputMaxBytes = AnswerBound(*settings);
        request.SpoolBudget = settings->SpoolBudget;
        result = RunCGIProcess(request);
        const std::vector<std::string> mail = mailTag.empty()
                                                  ? std::vector<std::string>()
                                                  : CaughtMailFiles(settings->MailFolder, mailTag);
        if (ARequestInfo.Trace) TraceRun(*ARequestInfo.Trace, request, result, mail, debugged);
    }
    if (result.Outcome == TCGIProcessOutcome::PipeFailed) RaiseLastOSError(result.SpawnError);

    // From here AfterExecute fires on every way out, a failed send included.
    struct TAfter {
        TidCGIRunner& Runner;
        ~TAfter() {
            if (Runner.AfterExecute) Runner.AfterExecute(Runner);
        }
    } after{*this};

    if (OnLog) {
        const std::string source = FileNameOf(AScript.Program) + ": ";
        for (const auto& line : result.ErrorLines) OnLog(source + line);
        if (result.ErrorLinesDropped > 0)
            OnLog("CGI program " + RunName(AScript) + " wrote " +
                  std::to_string(result.ErrorLinesDropped) +
                  " more lines to standard error, not logged");
        if (const std::string failure = FailureLine(AScript, result, timeOut); !failure.empty())
            OnLog(failure);
    }
    if (result.Outcome == TCGIProcessOutcome::SpoolFailed)
        return ErrorPage(AResponseInfo, settings->ErrorMsg);
    if (result.Outcome == TCGIProcessOutcome::OverBound)
        return OverBoundPage(AResponseInfo, result.BoundReason);
    if (result.Outcome != TCGIProcessOutcome::Finished)
        return ErrorPage(AResponseInfo, settings->TimeOutMsg);

    return AnswerWithOutput(AScript, std::move(result.Output), std::move(result.OutputFile),
                            AResponseInfo);
}

int32_t TidCGIRunner::RunFastCGI(TFastCGIBackend& backend, const TCGIScript& AScript,
                                 TIdPeerThread& AThread, const TIdHTTPRequestInfo& ARequestInfo,
                                 TIdHTTPResponseInfo& AResponseInfo,
                                 const std::string& ADocumentRoot) {
    const std::shared_ptr<const TCGIRunnerSettings> settings = Settings();
    TFastCGIRequest request;
    // The same rows a child of its own would get, PHPRC and SCRIPT_FILENAME included.
    request.Environment =
        BuildCGIEnvironment(EnvironmentInput(AScript, AThread, ARequestInfo, ADocumentRoot));
    // The body alone, as FastCGI defines its input: the query text a child
    // also gets there would be input past CONTENT_LENGTH, which the responder
    // never reads and php-cgi and php-fpm end a kept connection over.
    if (ARequestInfo.BodyFile)
        request.InputBody = ARequestInfo.BodyFile.get();
    else
        request.Input = ARequestInfo.FormText;
    request.TimeOutMs = AScript.TimeOutMs > 0 ? AScript.TimeOutMs : settings->TimeOutMs;
    request.OutputMemoryBound = settings->OutputMemoryBound;
    request.OutputMaxBytes = AnswerBound(*settings);
    request.SpoolBudget = settings->SpoolBudget;
    // Caught mail reaches a FastCGI responder as a PHP value of the request,
    // which php-fpm applies to that request alone.
    std::string mailTag;
    if (!settings->SendmailProgram.empty() && !settings->MailFolder.empty()) {
        mailTag = NextMailTag();
        const std::string command =
            CaughtMailCommand(settings->SendmailProgram, settings->MailFolder, mailTag);
        if (command.empty())
            mailTag.clear();
        else
            request.Environment.push_back("PHP_VALUE=sendmail_path=\"" + command + "\"");
    }
    const int64_t startUs = ARequestInfo.Trace ? SteadyMicroseconds() : 0;
    const int64_t startMs = UnixMilliseconds();
    TFastCGIResult result = backend.Run(request);
    std::vector<std::string> mail;
    if (!mailTag.empty()) {
        mail = CaughtMailFiles(settings->MailFolder, mailTag);
        // A worker of the pool keeps its messages under the pool's tag, and
        // serves one request at a time: those kept while this one ran are its.
        const int64_t endMs = UnixMilliseconds();
        for (std::string& name : CaughtMailFiles(settings->MailFolder, kPoolMailTag)) {
            const int64_t keptMs = std::atoll(name.c_str());
            if (keptMs >= startMs && keptMs <= endMs) mail.push_back(std::move(name));
        }
    }
    if (ARequestInfo.Trace)
        TraceFastCGIRun(*ARequestInfo.Trace, AScript, backend, request, result, startUs, mail);
    if (OnLog) {
        const std::string source = backend.ErrorSource() + ": ";
        for (const auto& line : result.ErrorLines) OnLog(source + line);
    }
    switch (result.Outcome) {
        case TFastCGIOutcome::Finished:
            return AnswerWithOutput(AScript, std::move(result.Output), std::move(result.OutputFile),
                                    AResponseInfo);
        case TFastCGIOutcome::TimedOut:
            if (OnLog)
                OnLog("PHP script " + AScript.ScriptFile + " was stopped after the time-out of " +
                      std::to_string(request.TimeOutMs) + " ms by " + backend.Describe());
            return ErrorPage(AResponseInfo, settings->TimeOutMsg);
        case TFastCGIOutcome::Busy:
            if (OnLog)
                OnLog("PHP script " + AScript.ScriptFile + " found " + result.Reason +
                      "; answered 503");
            return Unavailable(AResponseInfo);
        case TFastCGIOutcome::Failed:
            if (result.OverBound) {
                if (OnLog)
                    OnLog("PHP script " + AScript.ScriptFile + " was stopped by " +
                          backend.Describe() + ": " + result.Reason + "; answered 500");
                return OverBoundPage(AResponseInfo, result.Reason);
            }
            break;
        case TFastCGIOutcome::NotSent:
            break;
    }
    // The reason names the FastCGI server or the worker pool, and what went wrong.
    const std::string reason =
        backend.Describe() + (result.Reason.empty() ? "" : ": ") + result.Reason;
    if (OnLog) OnLog("PHP request failed: " + reason);
    AResponseInfo.BodyText =
        "<html><head><title>Error</title></head><body><h1>Bad Gateway</h1>"
        "The PHP request got no answer from " +
        HtmlEscape(reason) + "</body></html>";
    AResponseInfo.SetContentLength(static_cast<int32_t>(AResponseInfo.BodyText.size()));
    AResponseInfo.SetStatus(502);
    return static_cast<int32_t>(AResponseInfo.ContentLength());
}

int32_t TidCGIRunner::AnswerWithOutput(const TCGIScript& AScript, std::string output,
                                       std::unique_ptr<TFileStream> outputFile,
                                       TIdHTTPResponseInfo& AResponseInfo) const {
    // The output is taken over, not copied: from here on the body exists once,
    // and the header lines once beside what the engine builds to send them.
    TCGIOutput out =
        SplitCGIOutput(std::move(output), AScript.Application.value_or(Settings()->Application)
                                              ? TCGILocationStatus::KeepsOwn
                                              : TCGILocationStatus::Always302);
    if (!out.HeaderFound) {
        AResponseInfo.ContentType = "text/html";
        AResponseInfo.SetContentLength(0);
        return 0;
    }
    AResponseInfo.ContentType = std::move(out.ContentType);
    AResponseInfo.SetStatus(out.StatusCode);
    AResponseInfo.CustomHeaders.Clear();
    for (std::size_t i = 0; i < out.CustomHeaders.Count(); ++i)
        AResponseInfo.CustomHeaders.Add(std::move(out.CustomHeaders[i]));
    out.CustomHeaders.Clear();
    AResponseInfo.HeaderLines.Assign(AResponseInfo.CustomHeaders);
    if (outputFile) {
        AResponseInfo.DropBody();
        AResponseInfo.OwnsReplyStream = true;
        AResponseInfo.ReplyStream = outputFile.release();
    } else {
        AResponseInfo.BodyText = std::move(out.Body);
    }
    // The whole output is in, so the answer carries the body's true length,
    // whatever the program announced.
    const int64_t length = AResponseInfo.ReplyStream
                               ? AResponseInfo.ReplyStream->Size()
                               : static_cast<int64_t>(AResponseInfo.BodyText.size());
    AResponseInfo.SetContentLength(length);
    if (!out.DeclaredLength.empty() && out.DeclaredLength != std::to_string(length) && OnLog)
        OnLog("CGI program " + RunName(AScript) + " announced Content-Length: " +
              out.DeclaredLength + " but wrote " + std::to_string(length) +
              " bytes of body; the answer carries " + std::to_string(length));
    return static_cast<int32_t>(length);
}
