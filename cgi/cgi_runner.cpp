#include "cgi/cgi_runner.h"

#include "cgi/cgi_output.h"
#include "cgi/cgi_process.h"
#include "cgi/fastcgi_backend.h"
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

void TidCGIRunner::SetFastCGI(std::shared_ptr<TFastCGIBackend> backend, std::string interpreter) {
    std::lock_guard lock(FLock);
    FFastCGI = std::move(backend);
    FFastCGIInterpreter = std::move(interpreter);
}
std::shared_ptr<TFastCGIBackend> TidCGIRunner::FastCGI() const {
    std::lock_guard lock(FLock);
    return FFastCGI;
}

TCGIEnvironmentInput TidCGIRunner::EnvironmentInput(const std::string& AScript,
                                                    TIdPeerThread& AThread,
                                                    const TIdHTTPRequestInfo& ARequestInfo,
                                                    const std::string& ADocumentRoot,
                                                    const std::string& APathInfo) const {
    TCGIEnvironmentInput in;
    if (auto server = Server()) in.ServerSoftware = server->ServerSoftware;
    {
        std::lock_guard lock(FLock);
        in.PHPSupport = FPHPSupport;
        in.PHPIniPath = FPHPIniPath;
        in.ServerAdmin = FServerAdmin;
    }
    in.AScript = AScript;
    const auto& binding = AThread.Connection().SocketBinding();
    in.LocalIP = binding.IP;
    in.LocalPort = binding.Port;
    in.RequestMethod = ARequestInfo.RequestMethod;
    in.RequestPath = ARequestInfo.RequestPath;
    in.ProtocolVersion = ARequestInfo.ProtocolVersion;
    in.ClientAddress = ARequestInfo.ClientAddress;
    in.Host = ARequestInfo.Host;
    in.RawParamText = ARequestInfo.RawParamText;
    in.HeaderLines.Assign(ARequestInfo.HeaderLines);
    in.RemoteHost = ReverseLookupOrAddress(ARequestInfo.ClientAddress);
    in.ADocumentRoot = ADocumentRoot;
    in.APathInfo = APathInfo;
    ReadServerVariables(in);
    in.TranslatedPathIsFile =
        FileExists(CGITranslatedPath(ADocumentRoot, ARequestInfo.RequestPath, in.CurrentFolder));
    return in;
}

namespace {

// A value shown on a page, with the characters that HTML reads escaped.
std::string HtmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

int32_t ErrorPage(TIdHTTPResponseInfo& response, const std::string& message) {
    response.BodyText = message;
    response.SetContentLength(static_cast<int32_t>(message.size()));
    response.SetStatus(500);
    return static_cast<int32_t>(response.ContentLength());
}

}  // namespace

int32_t TidCGIRunner::RunScript(const std::string& AScript, TIdPeerThread& AThread,
                                const TIdHTTPRequestInfo& ARequestInfo,
                                TIdHTTPResponseInfo& AResponseInfo,
                                const std::string& ADocumentRoot, const std::string& APathInfo) {
    if (BeforeExecute) BeforeExecute(*this);
    std::shared_ptr<TFastCGIBackend> backend;
    {
        std::lock_guard lock(FLock);
        if (FFastCGI && AScript == FFastCGIInterpreter) backend = FFastCGI;
    }
    if (backend) {
        // The same rows a child of its own would get, PHPRC and SCRIPT_FILENAME included.
        const std::vector<std::string> environment = BuildCGIEnvironment(
            EnvironmentInput(AScript, AThread, ARequestInfo, ADocumentRoot, APathInfo));
        struct TAfter {
            TidCGIRunner& Runner;
            ~TAfter() {
                if (Runner.AfterExecute) Runner.AfterExecute(Runner);
            }
        } after{*this};
        return RunFastCGI(*backend, environment, ARequestInfo, AResponseInfo);
    }

    TCGIProcessResult result;
    {
        // The request (the parameter text above all) goes as soon as the child has ended.
        TCGIProcessRequest request;
        request.Environment = BuildCGIEnvironment(
            EnvironmentInput(AScript, AThread, ARequestInfo, ADocumentRoot, APathInfo));
        request.Program = AScript;
        request.Input = ARequestInfo.RawParamText;
        request.TimeOutMs = TimeOut();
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

    if (OnLog)
        for (const auto& line : result.ErrorLines) OnLog(line);
    if (result.Outcome != TCGIProcessOutcome::Finished)
        return ErrorPage(AResponseInfo, TimeOutMsg());
    return AnswerWithOutput(std::move(result.Output), AResponseInfo);
}

int32_t TidCGIRunner::RunFastCGI(TFastCGIBackend& backend,
                                 const std::vector<std::string>& environment,
                                 const TIdHTTPRequestInfo& ARequestInfo,
                                 TIdHTTPResponseInfo& AResponseInfo) {
    TFastCGIRequest request;
    request.Environment = environment;
    request.Input = ARequestInfo.RawParamText;
    request.TimeOutMs = TimeOut();
    TFastCGIResult result = backend.Run(request);
    if (OnLog)
        for (const auto& line : result.ErrorLines) OnLog(line);
    switch (result.Outcome) {
        case TFastCGIOutcome::Finished:
            return AnswerWithOutput(std::move(result.Output), AResponseInfo);
        case TFastCGIOutcome::TimedOut:
            if (OnLog)
                OnLog("PHP request stopped after " + std::to_string(request.TimeOutMs) + " ms by " +
                      backend.Describe() + ": " + result.Reason);
            return ErrorPage(AResponseInfo, TimeOutMsg());
        case TFastCGIOutcome::Busy:
            if (OnLog) OnLog("PHP request not served: " + result.Reason);
            AResponseInfo.BodyText =
                "<html><head><title>Error</title></head><body><h1>Service Unavailable</h1>"
                "All PHP workers are busy; try again shortly.</body></html>";
            AResponseInfo.SetContentLength(static_cast<int32_t>(AResponseInfo.BodyText.size()));
            AResponseInfo.SetStatus(503);
            return static_cast<int32_t>(AResponseInfo.ContentLength());
        case TFastCGIOutcome::NotSent:
        case TFastCGIOutcome::Failed:
            break;
    }
    // The reason names the FastCGI server or the worker, and what went wrong.
    const std::string reason =
        backend.Describe() + (result.Reason.empty() ? "" : ": ") + result.Reason;
    if (OnLog) OnLog("PHP request failed: " + reason);
    AResponseInfo.BodyText =
        "<html><head><title>Error</title></head><body><h1>Bad Gateway</h1>"
        "The PHP request got no answer from " +
        HtmlText(reason) + "</body></html>";
    AResponseInfo.SetContentLength(static_cast<int32_t>(AResponseInfo.BodyText.size()));
    AResponseInfo.SetStatus(502);
    return static_cast<int32_t>(AResponseInfo.ContentLength());
}

int32_t TidCGIRunner::AnswerWithOutput(std::string output, TIdHTTPResponseInfo& AResponseInfo) {
    // The output is taken over, not copied: from here on the body exists once,
    // and the header lines once beside what the engine builds to send them.
    TCGIOutput out = SplitCGIOutput(std::move(output));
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
