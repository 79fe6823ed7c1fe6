#include "cgi/cgi_runner.h"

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
