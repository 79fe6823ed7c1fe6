#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cgi/cgi_runner.h"
#include "cgi/fastcgi_backend.h"
#include "cgi/php_facts.h"
#include "cgi/php_scan_folder.h"
#include "cgi/php_worker_pool.h"
#include "engine/http_server.h"
#include "engine/http_session.h"
#include "server/address_discovery.h"
#include "server/compare_backend.h"
#include "server/dispatcher.h"
#include "server/request_record.h"
#include "server/request_replay.h"
#include "server/run_settings.h"
#include "server/server_config.h"
#include "server/server_log.h"
#include "server/site_list.h"

// What the show step hands the window for its fields, status bar and caption.
struct TServerShowValues {
    std::string StatusText;              // "Your IP -> ..." for the status bar
    std::string PortText;                // edPort, in decimal
    std::string RootText;                // edRoot
    bool RequireAuthentication = false;  // cbAuthentication
    std::string Caption;                 // "active" or "inactive"
};

// What the activation switch reads from the window's fields.
struct TActivationInput {
    std::string PortText;                // edPort; 80 when it is not a decimal number
    std::string RootText;                // edRoot
    bool RequireAuthentication = false;  // cbAuthentication
    bool EnableLog = true;               // cbEnableLog
};

// Everything the server window does apart from its widgets: the components
// with the window's settings, the show step, the on/off switch, the event
// handlers and the session close. The Qt window and the headless program each
// own one and feed it plain values. The window's lists plug in as the log's
// sink (Log().SetSink).
class TServerController {
  public:
    // programFolder holds server.conf and the default web root "www".
    explicit TServerController(std::string programFolder);
    // Stops a running server first, so its handlers never outlive the parts
    // they use.
    ~TServerController();
    TServerController(const TServerController&) = delete;
    TServerController& operator=(const TServerController&) = delete;

    TIdHTTPServer& HTTPServer() { return *FHTTPServer; }
    TidCGIRunner& CGIRunner() { return FCGIRunner; }
    // What request handling reads; the value changes whole, at each activation.
    TActiveSettings& RunSettings() { return FRunSettings; }
    // The settings the last show step read (server.conf and the overrides).
    const TServerSettings& Settings() const { return *FSettings; }
    TServerLog& Log() { return FLog; }
    // Whether the log file takes its lines, and why not since when: the
    // window and the headless program show an episode of failure at once.
    TLogFileState LogFileState() const { return FLog.FileState(); }
    // The last requests the server answered, for the Requests view and --requests.
    TRequestRecordRing& Requests() { return FRequests; }
    // Recording is on from the start; switch it only while the server is stopped.
    void SetRecordingRequests(bool on);
    bool RecordingRequests() const { return FHTTPServer->RequestTracer != nullptr; }
    const std::string& ProgramFolder() const { return FProgramFolder; }
    // The pool of php-cgi workers while the server runs with one; else none.
    TPhpWorkerPool* PHPWorkerPool() const { return FPHPWorkerPool.get(); }
    // Which PHP the server runs, learnt at each activation in the background.
    TPhpFactsBoard& PhpFacts() { return FPhpFacts; }

    // The services behind the status text; tests replace them.
    TAddressLookup AddressLookup = SystemAddressLookup();
    // The file the show step reads; empty means server.conf in the program's
    // folder.
    std::string ConfigPath;
    std::string SettingsPath() const;
    // Values that win over the file's (veskara-server's options).
    TSettingOverrides Overrides;
    // Where the local certificate authority lives; empty: TlsFolderFor the
    // running program's folders. Set before the first activation.
    std::string TlsFolder;
    std::string EffectiveTlsFolder() const;
    // Where caught mail is kept and the program that keeps it (MAIL_CATCH);
    // empty: those of the program's folders.
    std::string MailFolder;
    std::string SendmailProgram;
    std::string EffectiveMailFolder() const;
    // While mail is to be caught but the folder or the program cannot be
    // quoted for PHP's sendmail_path, the log line that says so; else "".
    std::string MailCatchNotice() const;
    // Where the scan folders every php-cgi reads instead of its own are
    // kept; empty: those of the program's folders.
    std::string PhpScanFolder;
    std::string EffectivePhpScanFolder() const;
    // The scan folders of the last show step; none before it.
    std::shared_ptr<TPhpScanFolder> ScanFolder() const { return FScanFolder; }
    // The authority's certificate, for anyone who wants to trust it on purpose.
    std::string AuthorityCertificatePath() const;

    // The named sites: read from the sites' folder by the show step and
    // again by each activation.
    const TSiteList& Sites() const { return FSites; }

    // Each time the window is shown: the address text, server.conf into the
    // run settings and the runner, the mime table made once, the caption.
    TServerShowValues FormShow();

    // After the settings file was saved. A stopped server takes the saved
    // values at once (the show step again; the window fills its fields from
    // the answer). A running one keeps its own until it is restarted: the
    // answer's WaitingKeys name the keys whose saved value differs.
    struct TSavedSettings {
        bool Applied = false;
        TServerShowValues Shown;               // when Applied
        std::vector<std::string> WaitingKeys;  // when running, in the file's order
    };
    TSavedSettings SettingsSaved();

    // Switches the server towards on and answers the state it reached. The
    // session lines are cleared first. A failed start leaves the server
    // stopped. Only when the log file fails for the failure's own log line
    // does an error leave here (for the window's error box); the server is
    // stopped then too and the state reads off.
    bool acActivateExecute(bool on, const TActivationInput& input);

    bool Active() const { return FHTTPServer->Active(); }
    // "inactive"/"active" after FormShow, "inactive"/"Active" after the switch.
    const std::string& Caption() const { return FCaption; }
    // Why the last switch towards on failed, as its log line says it (even
    // with logging off); empty after any other outcome.
    const std::string& FailureText() const { return FFailure; }
    // While running on addresses other than the described every-address
    // one: "127.0.0.1:8080, [::1]:8080", each binding that listens; else "".
    const std::string& ListeningText() const { return FListening; }
    // The same failure in plain words for the window: what happened and what
    // to do about it.
    const std::string& FailureReason() const { return FFailureReason; }

    // Sending recorded requests again, while the server runs. The back end
    // the running server runs PHP with, and the others a request can be
    // compared through (the FastCGI server where PHP_FASTCGI names one).
    TPhpBackendKind RunningPhpBackend() const;
    std::vector<TPhpBackendKind> ComparePhpBackends() const;
    // Sends the plan through the running server when through is its own back
    // end, else through a second server beside it with that back end, started
    // on first use and kept until the server stops, so that a pool keeps its
    // workers from one compare to the next. Any thread; the answer's Error
    // says why nothing was sent (the server is off, the second one could not
    // start).
    TReplayAnswer SendAgain(const TReplayPlan& plan, TPhpBackendKind through);
    // The second server with that back end while it runs, else null.
    std::shared_ptr<TCompareBackend> CompareBackend(TPhpBackendKind kind) const;

    // Ends the session with that identifier, if one is open; its end handler
    // logs and removes its line. For a double click on a session line.
    void CloseSession(const std::string& sessionKey);

    // The server's events.
    void HTTPServerConnect(TIdPeerThread& AThread);
    void HTTPServerDisconnect(TIdPeerThread& AThread);
    void HTTPServerCommandOther(TIdPeerThread& Thread, const std::string& asCommand,
                                const std::string& asData, const std::string& asVersion);
    void HTTPServerSessionStart(TIdHTTPSession& Sender);
    // Never lets an error out: it runs on the session cleaner's thread, which
    // a failure would end.
    void HTTPServerSessionEnd(TIdHTTPSession& Sender) noexcept;

  private:
    std::shared_ptr<TRequestRecorder> MakeRecorder() {
        auto recorder = std::make_shared<TRequestRecorder>(FRequests);
        recorder->Php = &FPhpFacts;
        return recorder;
    }
    void StopQuietly() noexcept;
    // At activation: the FastCGI server or the worker pool the settings ask
    // for; raises when it cannot be had. Ended after the server has stopped.
    void StartPHPBackend();
    void EndPHPBackend() noexcept;
    // At activation: the runner's debugger on demand as XDEBUG asks, where
    // php-xdebug is installed for the interpreter; says which in the log.
    void PrepareDebugger(const TServerSettings& run);
    // After a start: where requests are sent again. At every stop: the
    // second servers end with the server.
    void PrepareReplay();
    void EndReplay() noexcept;
    // At activation: the sites below the sites' folder with their settings.
    void PrepareSites(const TServerSettings& run);
    void LogSites(int port);
    // At activation with HTTPS_PORT: the authority and its server certificate
    // made or renewed as needed, and a TLS binding beside each plain one.
    void PrepareHttps(const TServerSettings& run);
    // Logs a line whose file failure must not fail the request it belongs to.
    void LogBesideAnswer(const std::string& line);

    std::string FProgramFolder;
    TServerLog FLog;
    std::shared_ptr<const TServerSettings> FSettings;
    TActiveSettings FRunSettings;
    TidCGIRunner FCGIRunner;
    TRequestRecordRing FRequests;
    TPhpFactsBoard FPhpFacts;
    std::shared_ptr<TRequestRecorder> FRecorder = MakeRecorder();
    std::shared_ptr<TIdHTTPServer> FHTTPServer;
    std::unique_ptr<TRequestDispatcher> FDispatcher;
    std::shared_ptr<TPhpWorkerPool> FPHPWorkerPool;
    std::shared_ptr<TPhpScanFolder> FScanFolder;
    std::string FCaption = "inactive";
    std::string FFailure;
    TSiteList FSites;
    std::string FListening;
    std::string FFailureReason;

    // Guards the fields below, which the threads that send requests again read.
    mutable std::mutex FReplayLock;
    std::string FReplayHost;
    int FReplayPort = 0;  // 0 while the server is off
    bool FReplayRecorded = false;
    std::string FReplayFastCGI;  // PHP_FASTCGI as the file said at the start
    std::shared_ptr<const TServerSettings> FReplayRun;
    std::vector<std::shared_ptr<TCompareBackend>> FCompareBackends;
};

struct TPortHolder;
// Why a bind of port failed with that system error, and what to do, naming
// the program that holds the port when it is known.
std::string BindFailureReason(int port, int error, const TPortHolder& holder);
