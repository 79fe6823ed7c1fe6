#include "cgi/cgi_runner.h"

#include <sys/wait.h>

#include <string.h>
#include <cstring>

#include "cgi/cgi_output.h"
#include "cgi/cgi_process.h"
#include "engine/base/exceptions.h"
#include "engine/http_request_info.h"
#include "engine/http_response_info.h"
#include "engine/http_server.h"
#include "engine/platform/file_system.h"
#include "engine/platform/name_lookup.h"
#include "engine/tcp_server.h"

std::shared_ptr<TIdCustomHTTPServer> TidCGIRunner::Server() const {
    std::lock_guard lock(FLock);
    return FServer.lock();
}
void TidCGIRunner::SetServer(std::weak_ptr<TIdCustomHTTPServer> server) {
    std::lock_guard lock(FLock);
    FServer = std::move(server);
}
int TidCGIRunner::TimeOut() const {
    std::lock_guard lock(FLock);
    return FTimeOut;
}
void TidCGIRunner::SetTimeOut(int ms) {
    std::lock_guard lock(FLock);
    FTimeOut = ms;
}
std::string TidCGIRunner::TimeOutMsg() const {
    std::lock_guard lock(FLock);
    return FTimeOutMsg;
}
void TidCGIRunner::SetTimeOutMsg(std::string text) {
    std::lock_guard lock(FLock);
    FTimeOutMsg = std::move(text);
}
std::string TidCGIRunner::ErrorMsg() const {
    std::lock_guard lock(FLock);
    return FErrorMsg;
}
void TidCGIRunner::SetErrorMsg(std::string text) {
    std::lock_guard lock(FLock);
    FErrorMsg = std::move(text);
}
std::string TidCGIRunner::ServerAdmin() const {
    std::lock_guard lock(FLock);
    return FServerAdmin;
}
void TidCGIRunner::SetServerAdmin(std::string text) {
    std::lock_guard lock(FLock);
    FServerAdmin = std::move(text);
}
bool TidCGIRunner::PHPSupport() const {
    std::lock_guard lock(FLock);
    return FPHPSupport;
}
void TidCGIRunner::SetPHPSupport(bool value) {
    std::lock_guard lock(FLock);
    FPHPSupport = value;
}
std::string TidCGIRunner::PHPIniPath() const {
    std::lock_guard lock(FLock);
    return FPHPIniPath;
}
void TidCGIRunner::SetPHPIniPath(std::string text) {
    std::lock_guard lock(FLock);
    FPHPIniPath = std::move(text);
}

TCGIEnvironmentInput TidCGIRunner::EnvironmentInput(const TCGIScript& AScript,
                                                    TIdPeerThread& AThread,
                                                    const TIdHTTPRequestInfo& ARequestInfo,
                                                    const std::string& ADocumentRoot) const {
    TCGIEnvironmentInput in;
    if (auto server = Server()) in.ServerSoftware = server->ServerSoftware;
    {
        std::lock_guard lock(FLock);
        in.PHPSupport = FPHPSupport;
        in.PHPIniPath = FPHPIniPath;
        in.ServerAdmin = FServerAdmin;
    }
    in.AScript = AScript.Program;
    in.ScriptFile = AScript.ScriptFile;
    in.ScriptName = AScript.ScriptName;
    in.PathInfo = AScript.PathInfo;
    const auto& binding = AThread.Connection().SocketBinding();
    in.LocalIP = binding.IP;
    in.LocalPort = binding.Port;
    in.RequestMethod = ARequestInfo.RequestMethod;
    in.RequestPath = ARequestInfo.RequestPath;
    in.ProtocolVersion = ARequestInfo.ProtocolVersion;
    in.ClientAddress = ARequestInfo.ClientAddress;
    in.Host = ARequestInfo.Host;
    in.QueryString = ARequestInfo.QueryText;
    in.HeaderLines.Assign(ARequestInfo.HeaderLines);
    in.RemoteHost = ReverseLookupOrAddress(ARequestInfo.ClientAddress);
    in.ADocumentRoot = ADocumentRoot;
    ReadServerVariables(in);
    return in;
}

namespace {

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

std::string SignalName(int sig) {
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : "unknown signal";
}

// Why a run did not end as a program should, or "" when it did.
std::string FailureLine(const TCGIScript& script, const TCGIProcessResult& result, int timeOutMs) {
    const std::string name = RunName(script);
    switch (result.Outcome) {
        case TCGIProcessOutcome::PipeFailed:
            return "";
        case TCGIProcessOutcome::SpawnFailed:
            return "CGI program " + name +
                   " could not be started: " + std::strerror(result.SpawnError);
        case TCGIProcessOutcome::TimedOut:
            return "CGI program " + name + " was killed after the time-out of " +
                   std::to_string(timeOutMs) + " ms";
        case TCGIProcessOutcome::Finished:
            break;
    }
    if (!WIFSIGNALED(result.WaitStatus)) return "";
    const int sig = WTERMSIG(result.WaitStatus);
    return "CGI program " + name + " was ended by signal " + std::to_string(sig) + " (" +
           SignalName(sig) + ") after writing " + std::to_string(result.Output.size()) + " bytes";
}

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
    TCGIProcessResult result;
    const int timeOut = TimeOut();
    {
        // The request (the parameter text above all) goes as soon as the child has ended.
        TCGIProcessRequest request;
        request.Environment =
            BuildCGIEnvironment(EnvironmentInput(AScript, AThread, ARequestInfo, ADocumentRoot));
        request.Program = AScript.Program;
        request.Input = ARequestInfo.RawParamText;
        request.TimeOutMs = timeOut;
        result = RunCGIProcess(request);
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
        if (const std::string failure = FailureLine(AScript, result, timeOut); !failure.empty())
            OnLog(failure);
    }
    if (result.Outcome != TCGIProcessOutcome::Finished)
        return ErrorPage(AResponseInfo, TimeOutMsg());

    // The output is taken over, not copied: from here on the body exists once,
    // and the header lines once beside what the engine builds to send them.
    TCGIOutput out = SplitCGIOutput(std::move(result.Output));
    if (!out.HeaderFound) {
        AResponseInfo.ContentType = "text/html";
        return static_cast<int32_t>(AResponseInfo.ContentLength());
    }
    AResponseInfo.ContentType = std::move(out.ContentType);
    AResponseInfo.SetStatus(out.StatusCode);
    AResponseInfo.CustomHeaders.Clear();
    for (std::size_t i = 0; i < out.CustomHeaders.Count(); ++i)
        AResponseInfo.CustomHeaders.Add(std::move(out.CustomHeaders[i]));
    out.CustomHeaders.Clear();
    AResponseInfo.HeaderLines.Assign(AResponseInfo.CustomHeaders);
    AResponseInfo.SendHeader();
    AResponseInfo.BodyText = std::move(out.Body);
    return static_cast<int32_t>(AResponseInfo.ContentLength());
}
