#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "cgi/cgi_environment.h"

class TFastCGIBackend;
class TIdCustomHTTPServer;
class TIdPeerThread;
class TIdHTTPRequestInfo;
class TIdHTTPResponseInfo;

// Runs one script or program per request as a CGI child and turns its output
// into the response. Properties may be changed from another thread while
// requests run: each is read whole under the runner's lock, the old value or
// the new one.
class TidCGIRunner {
  public:
    using TNotifyEvent = std::function<void(TidCGIRunner& sender)>;
    using TLogEvent = std::function<void(const std::string& line)>;

    TidCGIRunner() = default;
    virtual ~TidCGIRunner() = default;
    TidCGIRunner(const TidCGIRunner&) = delete;
    TidCGIRunner& operator=(const TidCGIRunner&) = delete;

    // A weak reference: once the server component is gone the runner sees no
    // Server, without the server having to know of the runner.
    std::shared_ptr<TIdCustomHTTPServer> Server() const;
    void SetServer(std::weak_ptr<TIdCustomHTTPServer> server);

    int TimeOut() const;
    void SetTimeOut(int ms);
    std::string TimeOutMsg() const;
    void SetTimeOutMsg(std::string text);
    std::string ErrorMsg() const;
    void SetErrorMsg(std::string text);
    std::string ServerAdmin() const;
    void SetServerAdmin(std::string text);
    bool PHPSupport() const;
    void SetPHPSupport(bool value);
    std::string PHPIniPath() const;
    void SetPHPIniPath(std::string text);

    // Requests for this interpreter go to the FastCGI backend instead of a
    // child of their own; none (the default) starts a child for each. Set
    // while the server is stopped.
    void SetFastCGI(std::shared_ptr<TFastCGIBackend> backend, std::string interpreter);
    std::shared_ptr<TFastCGIBackend> FastCGI() const;

    // Set once when the runner is wired up, before requests are served.
    TNotifyEvent BeforeExecute;
    TNotifyEvent AfterExecute;
    // Receives each line the child wrote to standard error, after it ended.
    TLogEvent OnLog;

    // Runs AScript for the request and fills the response: a 500 page with
    // ErrorMsg or TimeOutMsg on failure, else the child's status and headers,
    // sent at once, and its body left in BodyText. Returns ContentLength.
    virtual int32_t RunScript(const std::string& AScript, TIdPeerThread& AThread,
                              const TIdHTTPRequestInfo& ARequestInfo,
                              TIdHTTPResponseInfo& AResponseInfo, const std::string& ADocumentRoot,
                              const std::string& APathInfo);

    // The environment input for a request, the peer's name looked up and the
    // server variables read; RunScript builds the environment from it.
    TCGIEnvironmentInput EnvironmentInput(const std::string& AScript, TIdPeerThread& AThread,
                                          const TIdHTTPRequestInfo& ARequestInfo,
                                          const std::string& ADocumentRoot,
                                          const std::string& APathInfo) const;

  private:
    // The response for a program's output: its header block sent now, its
    // body left in BodyText.
    int32_t AnswerWithOutput(std::string output, TIdHTTPResponseInfo& AResponseInfo);
    int32_t RunFastCGI(TFastCGIBackend& backend, const std::vector<std::string>& environment,
                       const TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo);

    mutable std::mutex FLock;
    std::shared_ptr<TFastCGIBackend> FFastCGI;
    std::string FFastCGIInterpreter;
    std::weak_ptr<TIdCustomHTTPServer> FServer;
    int FTimeOut = 5000;
    std::string FTimeOutMsg = "<html><body><h1><center>Process was terminated.</body></html>";
    std::string FErrorMsg = "<html><body><h1><center>Internal Server Error</body></html>";
    std::string FServerAdmin = "webmaster@localhost";
    bool FPHPSupport = true;
    std::string FPHPIniPath;
};
