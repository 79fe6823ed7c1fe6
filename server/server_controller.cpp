#include "server/server_controller.h"

#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "cgi/fastcgi_remote.h"
#include "engine/base/exceptions.h"
#include "engine/platform/clock.h"
#include "engine/platform/file_system.h"
#include "engine/platform/host_addresses.h"
#include "engine/platform/port_holder.h"
#include "engine/platform/port_rights.h"
#include "engine/strings.h"
#include "engine/tls_binding.h"
#include "server/listen_setting.h"
#include "server/local_authority.h"
#include "server/locale_date_time.h"
#include "server/program_folder.h"
#include "server/request_route.h"
#include "server/server_config.h"
#include "server/server_limits.h"

namespace {

constexpr const char* kServerSoftware = "Zelmar 1.03 beta";
constexpr const char* kStartTimeName = "StartTime";

// Decimal digits with an optional sign; anything else is no number.
bool TryDecimal(const std::string& text, int32_t& value) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    if (i == text.size()) return false;
    for (std::size_t j = i; j < text.size(); ++j)
        if (!std::isdigit(static_cast<unsigned char>(text[j]))) return false;
    return TryStrToInt(text, value);
}

}  // namespace

std::string BindFailureReason(int port, int error, const TPortHolder& holder) {
    const std::string name = "Port " + std::to_string(port);
    if (port < 0 || port > 65535)
        return name + " is no port number: choose one from 1 to 65535 in Config Server.";
    if (error == EADDRINUSE) {
        std::string who;
        if (holder.Pid != 0)
            who = " (" + holder.Name + ", process " + std::to_string(holder.Pid) + ")";
        else if (holder.Found)
            who = " (of another user)";
        return name + " is in use by another program" + who + ": choose another port or stop it.";
    }
    if (error == EACCES)
        return name + " is kept for the system's services: choose a port from " +
               std::to_string(SystemPortBindRights().UnprivilegedPortStart) + " up, such as 8080.";
    return "";
}

TServerController::TServerController(std::string programFolder)
    : FProgramFolder(std::move(programFolder)),
      FSettings(std::make_shared<const TServerSettings>(DefaultServerSettings(FProgramFolder))),
      FHTTPServer(std::make_shared<TIdHTTPServer>()) {
    TIdHTTPServer& server = *FHTTPServer;
    server.ServerSoftware = kServerSoftware;
    server.SetSessionState(true);
    server.AutoStartSession = true;
    server.SessionTimeOut = limits::SessionTimeOutMs;
    server.Bindings.Add("0.0.0.0", 0);
    server.OnConnect = [this](TIdPeerThread& thread) { HTTPServerConnect(thread); };
    server.OnDisconnect = [this](TIdPeerThread& thread) { HTTPServerDisconnect(thread); };
    server.OnCommandOther = [this](TIdPeerThread& thread, const std::string& command,
                                   const std::string& data, const std::string& version) {
        HTTPServerCommandOther(thread, command, data, version);
    };
    server.OnCommandRejected = [this](TIdPeerThread& thread, const std::string& requestLine,
                                      int32_t status, const std::string& cause) {
        const TIdSocketHandle& peer = thread.Connection().PeerBinding();
        const std::string from = EndpointText(peer.RemoteAddress, peer.RemotePort);
        // A request refused while it was read still gets the line every
        // served request begins with, when its line named one we serve.
        const std::size_t firstSpace = requestLine.find(' ');
        const std::size_t lastSpace = requestLine.rfind(' ');
        const std::string method = UpperCase(requestLine.substr(0, firstSpace));
        if (firstSpace != std::string::npos && lastSpace > firstSpace + 1 &&
            (method == "GET" || method == "POST" || method == "HEAD")) {
            const std::string target =
                requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
            LogBesideAnswer("Command " + method + " " + DecodedRequestPath(target) +
                            " received from " + from);
        }
        // The answer has gone out already; a log that fails costs nothing more.
        LogBesideAnswer("Request \"" + requestLine + "\" from " + from + " answered " +
                        std::to_string(status) + ": " + cause);
    };
    server.OnAnswerDropped = [this](TIdPeerThread& thread, const std::string& cause) {
        const TIdSocketHandle& peer = thread.Connection().PeerBinding();
        LogBesideAnswer("Answer to " + EndpointText(peer.RemoteAddress, peer.RemotePort) + " " +
                        cause + "; connection closed.");
    };
    server.OnClientAtCap = [this](const std::string& client, std::size_t cap) {
        LogBesideAnswer("Client " + client + " has reached its " + std::to_string(cap) +
                        " open connections: its oldest idle one closes for each new one, and "
                        "with none idle the new one waits for one of its own to end.");
    };
    server.OnRoomMade = [this](std::size_t closed, std::size_t cap) {
        LogBesideAnswer("The server held its most connections (" + std::to_string(cap) +
                        "): " + std::to_string(closed) +
                        (closed == 1 ? " connection was" : " connections were") +
                        " closed to make room for new ones, each a kept one waiting or one "
                        "slower than its rate floor.");
    };
    server.OnSessionStart = [this](TIdHTTPSession& session) { HTTPServerSessionStart(session); };
    server.OnSessionEnd = [this](TIdHTTPSession& session) { HTTPServerSessionEnd(session); };

    // Spooled CGI output and spooled bodies share one bound on disk.
    FCGIRunner.ChangeSettings([&server](TCGIRunnerSettings& s) {
        s.SpoolBudget = server.SpoolBudget();
        s.ServerSoftware = kServerSoftware;
        s.TimeOutMsg = "<html><body><h1><center>Process is terminated.</body></html>\r\n";
        s.ErrorMsg = "<html><body><h1><center>Internal Server Error</body></html>\r\n";
    });

    FDispatcher = std::make_unique<TRequestDispatcher>(server, FRunSettings, FLog, FCGIRunner);
    FDispatcher->Connect();
    SetRecordingRequests(true);
}

void TServerController::SetRecordingRequests(bool on) {
    FHTTPServer->RequestTracer = on ? FRecorder : nullptr;
}

TServerController::~TServerController() {
    StopQuietly();
}

void TServerController::StopQuietly() noexcept {
    try {
        FHTTPServer->SetActive(false);
    } catch (...) {
        // A stop that timed out has already stopped listening; nothing more
        // can be done about the connection threads here.
    }
    EndPHPBackend();
}

void TServerController::StartPHPBackend() {
    EndPHPBackend();
    const std::shared_ptr<const TServerSettings> run = FRunSettings.Current();
    PrepareDebugger(*run);
    if (!run->PHPFastCGI.empty()) {
        TFastCGIAddress address;
        std::string error;
        if (!ParseFastCGIAddress(run->PHPFastCGI, address, error))
            throw EFastCGIAddressError("FastCGI server \"" + run->PHPFastCGI + "\": " + error);
        auto remote = std::make_shared<TFastCGIRemote>(address);
        FLog.LogMessage("PHP requests go to " + remote->Describe());
        FCGIRunner.SetFastCGI(remote, run->PHPExePath);
        FPhpFacts.RefreshFastCGI(remote, remote->Describe());
        return;
    }
    // The probe makes the scan folder ready in the background; the start
    // does not wait for the interpreter.
    FPhpFacts.Refresh(run->PHPExePath, run->PHPIniPath, FScanFolder);
    if (run->PHPWorkers <= 0) return;
    const TPhpWorkerPoolSettings settings =
        WorkerPoolSettingsFor(*run, *FCGIRunner.Settings(), run->PHPWorkers);
    TServerLog& log = FLog;
    auto pool = std::make_shared<TPhpWorkerPool>(
        settings, [&log](const std::string& line) { log.LogMessage(line); });
    pool->Start();
    FPHPWorkerPool = pool;
    FCGIRunner.SetFastCGI(pool, run->PHPExePath);
}

void TServerController::PrepareDebugger(const TServerSettings& run) {
    std::string extension;
    if (run.Xdebug && !run.PHPFastCGI.empty()) {
        FLog.LogMessage("XDEBUG=1 does not reach the FastCGI server " + run.PHPFastCGI +
                        ": no request is debugged");
    } else if (run.Xdebug) {
        extension = FScanFolder ? FScanFolder->XdebugExtensionFor(run.PHPExePath) : "";
        if (extension.empty())
            FLog.LogMessage("XDEBUG=1: Needs the php-xdebug package (no xdebug.so for " +
                            run.PHPExePath + "): no request is debugged");
        else
            FLog.LogMessage(
                "PHP requests from this machine with an Xdebug trigger run in a "
                "php-cgi of their own with " +
                extension +
                ", one at a time, debugger client at 127.0.0.1:" + std::to_string(run.XdebugPort));
    }
    FCGIRunner.ChangeSettings([&](TCGIRunnerSettings& s) {
        s.XdebugExtension = extension;
        s.XdebugClientPort = run.XdebugPort;
    });
}

void TServerController::EndPHPBackend() noexcept {
    EndReplay();
    FCGIRunner.SetFastCGI(nullptr, "");
    if (!FPHPWorkerPool) return;
    try {
        FPHPWorkerPool->Stop();
    } catch (...) {
        // Only the log line can fail here; the workers have been ended before it.
    }
    FPHPWorkerPool.reset();
}

TServerShowValues TServerController::FormShow() {
    TServerShowValues values;
    values.StatusText = AddressStatusText(AddressLookup);

    FSettings = std::make_shared<const TServerSettings>(ReadServerSettingsFile(
        SettingsPath(), FProgramFolder, TSettingsReader::ServerWindow, Overrides));
    const TServerSettings& config = *FSettings;
    const std::string mailFolder = config.MailCatch ? EffectiveMailFolder() : "";
    const std::string sendmail = !config.MailCatch ? ""
                                 : SendmailProgram.empty()
                                     ? SendmailProgramFor(LocateProgramFolders())
                                     : SendmailProgram;
    // One per folder for the controller's life: its mirrors and what it asked
    // of each interpreter stay known across activations.
    const std::string scanBase = EffectivePhpScanFolder();
    if (!FScanFolder || FScanFolder->Base() != scanBase) {
        const char* userScanDir = std::getenv("PHP_INI_SCAN_DIR");
        FScanFolder = std::make_shared<TPhpScanFolder>(
            scanBase, userScanDir ? std::optional<std::string>(userScanDir) : std::nullopt);
    }
    FCGIRunner.ChangeSettings([&](TCGIRunnerSettings& s) {
        s.ScanFolder = FScanFolder;
        s.MailFolder = mailFolder;
        s.SendmailProgram = sendmail;
        s.PHPIniPath = config.PHPIniPath;
        s.ServerAdmin = config.ServerAdmin;
        s.Application = config.Application;
        // Every back end: a child, the worker pool and a FastCGI server alike.
        s.TimeOutMs = config.ScriptTimeout * 1000;
    });
    values.PortText = Format("%d", config.Port);
    values.RootText = config.Root;
    values.RequireAuthentication = config.RequireAuthentication;
    FSites = ScanSites(config.Sites);

    // The log lock lives with the log for the controller's whole life; only
    // the table is made here, once.
    FRunSettings.EnsureMimeTable();

    FCaption = Active() ? "active" : "inactive";
    values.Caption = FCaption;
    return values;
}

std::string TServerController::EffectiveMailFolder() const {
    return MailFolder.empty() ? MailFolderFor(LocateProgramFolders()) : MailFolder;
}

std::string TServerController::MailCatchNotice() const {
    const std::shared_ptr<const TCGIRunnerSettings> s = FCGIRunner.Settings();
    if (s->SendmailProgram.empty() || s->MailFolder.empty() ||
        (CaughtMailQuotable(s->SendmailProgram) && CaughtMailQuotable(s->MailFolder)))
        return "";
    const bool folder = !CaughtMailQuotable(s->MailFolder);
    return "Mail is not caught in this run: the " +
           (folder ? "mail folder " + s->MailFolder : "program " + s->SendmailProgram) +
           " holds a character that cannot be quoted for PHP's sendmail_path (' \" \\ $ ` or a "
           "control character), so PHP's mail() fails and sends nothing. " +
           (folder ? "Start the server from a folder whose path holds none of them."
                   : "Place the program where its path holds none of them.");
}

std::string TServerController::EffectivePhpScanFolder() const {
    return PhpScanFolder.empty() ? PhpScanFolderFor(LocateProgramFolders()) : PhpScanFolder;
}

std::string TServerController::EffectiveTlsFolder() const {
    return TlsFolder.empty() ? TlsFolderFor(LocateProgramFolders()) : TlsFolder;
}

std::string TServerController::AuthorityCertificatePath() const {
    return TLocalAuthority(EffectiveTlsFolder(), "").AuthorityCertificatePath();
}

std::string TServerController::SettingsPath() const {
    return ConfigPath.empty() ? ServerConfigPath(FProgramFolder) : ConfigPath;
}

TServerController::TSavedSettings TServerController::SettingsSaved() {
    TSavedSettings saved;
    if (!Active()) {
        saved.Applied = true;
        saved.Shown = FormShow();
        return saved;
    }
    const TServerSettings file = ReadServerSettingsFile(SettingsPath(), FProgramFolder,
                                                        TSettingsReader::ServerWindow, Overrides);
    const TServerSettings& running = *FRunSettings.Current();
    for (const TSettingKey& key : ServerSettingKeys())
        if (key.Text(file) != key.Text(running)) saved.WaitingKeys.push_back(key.Name);
    return saved;
}

bool TServerController::acActivateExecute(bool on, const TActivationInput& input) {
    TIdHTTPServer& server = *FHTTPServer;
    int32_t port = 0;
    FFailure.clear();
    FFailureReason.clear();
    FLog.ClearSessionLines();
    std::vector<std::string> addresses;
    std::string listenError;
    const bool listenRead = ParseListenSetting(FSettings->Listen, addresses, listenError);
    if (!server.Active()) {
        server.Bindings.Clear();
        if (!TryDecimal(input.PortText, port)) port = DefaultServerPort();
        server.DefaultPort = port;
        if (!listenRead) addresses = {"0.0.0.0"};
        for (const std::string& address : addresses) server.Bindings.Add(address, port);
    } else {
        port = server.DefaultPort;
    }

    if (on) {
        if (!DirectoryExists(input.RootText)) {
            FCaption = "inactive";
            FFailure = Format("Web root folder (%s) not found.", input.RootText.c_str());
            FFailureReason = "The web root folder " + input.RootText +
                             " is not there: create it, or choose another in Config Server.";
            FLog.LogMessage(FFailure);
            return false;
        }
        try {
            FLog.LogEnabled = input.EnableLog;
            // The one value the server runs with until it stops: the file's,
            // with what the window's fields say.
            auto run = std::make_shared<TServerSettings>(*FSettings);
            run->Port = port;
            run->Root = input.RootText;
            run->RequireAuthentication = input.RequireAuthentication;
            PrepareSites(*run);
            FRunSettings.Replace(std::move(run));
            if (!listenRead)
                throw EConvertError("LISTEN \"" + FSettings->Listen + "\": " + listenError);
            server.KeepAlive = FSettings->KeepAlive;
            if (!server.Active()) PrepareHttps(*FRunSettings.Current());
            StartPHPBackend();
            if (const std::string notice = MailCatchNotice(); !notice.empty())
                FLog.LogMessage(notice);
            server.OtherMethodsToHandler =
                ApplicationModeAnywhere(*FRunSettings.Current(), *FRunSettings.Sites());
            server.SetActive(true);
            FListening.clear();
            for (std::size_t i = 0; i < server.Bindings.Count(); ++i) {
                const TIdSocketHandle& binding = server.Bindings[i];
                const std::string where = EndpointText(binding.IP, binding.Port);
                if (!binding.NotListening.empty()) {
                    FLog.LogMessage("Not listening on " + where + ": " + binding.NotListening +
                                    ".");
                    continue;
                }
                FLog.LogMessage(std::string("Listening for ") +
                                (binding.TransportFactory ? "HTTPS" : "HTTP") + " connections on " +
                                where + ".");
                FListening += (FListening.empty() ? "" : ", ") + where;
            }
            // The one described binding on every address says nothing new.
            if (SameText(Trim(FSettings->Listen), kListenDefault) ||
                Trim(FSettings->Listen).empty())
                FListening.clear();
            PrepareReplay();
            LogSites(server.Bindings[0].Port);
            // Said, never acted on: the root stays what the user chose.
            if (const std::string notice =
                    RootLayoutNotice(input.RootText, RoutePolicyOf(*FRunSettings.Current()));
                !notice.empty())
                FLog.LogMessage(notice);
        } catch (const std::exception& e) {
            // The start may have got as far as listening (the log line failed):
            // the server goes down again so that it never runs behind a switch
            // that reads off.
            StopQuietly();
            FCaption = "inactive";
            FListening.clear();
            const auto* failure = dynamic_cast<const Exception*>(&e);
            FFailure = Format("Exception %s in Activate. Error is:\"%s\".",
                              failure != nullptr ? failure->ClassName() : "Exception", e.what());
            // A bind refused for the port's owner, or for the rights it needs.
            int bindError = 0;
            if (const auto* socketError = dynamic_cast<const EIdSocketError*>(&e))
                bindError = socketError->LastError;
            else if (dynamic_cast<const EIdCouldNotBindSocket*>(&e) != nullptr)
                bindError = MayBindPort(SystemPortBindRights(), port) ? EADDRINUSE : EACCES;
            FFailureReason = bindError != 0
                                 ? BindFailureReason(port, bindError, FindPortHolder(port))
                                 : std::string();
            if (FFailureReason.empty())
                FFailureReason = "The server could not be switched on: " + std::string(e.what());
            FLog.LogMessage(FFailure);
            return false;
        }
        FCaption = "Active";
        return true;
    }

    // The engine ends every open session before it stops listening.
    try {
        server.SetActive(false);
    } catch (...) {
        EndPHPBackend();
        FCaption = "inactive";
        throw;
    }
    EndPHPBackend();
    FCaption = "inactive";
    FListening.clear();
    FLog.LogMessage("Stop listening.");
    return false;
}

void TServerController::PrepareSites(const TServerSettings& run) {
    FSites = ScanSites(run.Sites);
    for (const std::string& line : FSites.Skipped) FLog.LogMessage(line);
    std::vector<std::string> ignored;
    FRunSettings.ReplaceSites(MakeSiteTable(FSites, run, FProgramFolder, ignored));
    for (const std::string& line : ignored) FLog.LogMessage(line);
}

void TServerController::PrepareHttps(const TServerSettings& run) {
    TIdHTTPServer& server = *FHTTPServer;
    if (run.HttpsPort == 0) return;
    if (run.HttpsPort == run.Port)
        throw EConvertError(
            Format("HTTPS_PORT %d is PORT too: give HTTPS a port of its own.", run.HttpsPort));
    const std::string folder = EffectiveTlsFolder();
    if (const std::string problem = TlsFolderProblem(folder, {run.Root, run.Sites});
        !problem.empty())
        throw ELocalAuthorityError(problem);
    std::string machine;
    LocalHostName(machine);
    TLocalAuthority authority(folder, machine);
    std::vector<std::string> siteNames;
    for (const TSite& site : FSites.Sites) siteNames.push_back(site.Name);
    for (const std::string& line : authority.Prepare(siteNames)) FLog.LogMessage(line);
    // HTTPS listens wherever HTTP does.
    const std::size_t plain = server.Bindings.Count();
    for (std::size_t i = 0; i < plain; ++i) {
        const std::string ip = server.Bindings[i].IP;
        UseTls(server.Bindings.Add(ip, run.HttpsPort), authority.ServerCertificatePath(),
               authority.ServerKeyPath());
    }
}

void TServerController::LogSites(int port) {
    for (const TSite& site : FSites.Sites)
        FLog.LogMessage("Site " + site.Name + " at http://" + site.Name +
                        ".localhost:" + std::to_string(port) + "/ from " + site.Root +
                        (site.ApplicationByItself ? " (a PHP application by itself)" : ""));
}

void TServerController::PrepareReplay() {
    const TIdHTTPServer& server = *FHTTPServer;
    std::lock_guard lock(FReplayLock);
    FReplayPort = 0;
    for (std::size_t i = 0; i < server.Bindings.Count(); ++i) {
        const TIdSocketHandle& binding = server.Bindings[i];
        if (binding.TransportFactory || !binding.NotListening.empty()) continue;
        // Sent from this machine: an every-address binding is reached on loopback.
        FReplayHost = binding.IP == "0.0.0.0" ? "127.0.0.1"
                      : binding.IP == "::"    ? "::1"
                                              : binding.IP;
        FReplayPort = binding.Port;
        break;
    }
    FReplayRecorded = RecordingRequests();
    FReplayFastCGI = FSettings->PHPFastCGI;
    FReplayRun = FRunSettings.Current();
}

void TServerController::EndReplay() noexcept {
    std::vector<std::shared_ptr<TCompareBackend>> ended;
    {
        std::lock_guard lock(FReplayLock);
        FReplayPort = 0;
        FReplayRun.reset();
        ended.swap(FCompareBackends);
    }
    // A send still under way holds its server and sees the connection end.
    for (const auto& backend : ended) backend->Stop();
}

TPhpBackendKind TServerController::RunningPhpBackend() const {
    return PhpBackendOf(*FRunSettings.Current());
}

std::vector<TPhpBackendKind> TServerController::ComparePhpBackends() const {
    return OtherPhpBackends(*FRunSettings.Current(), FSettings->PHPFastCGI);
}

std::shared_ptr<TCompareBackend> TServerController::CompareBackend(TPhpBackendKind kind) const {
    std::lock_guard lock(FReplayLock);
    for (const auto& backend : FCompareBackends)
        if (backend->Kind() == kind) return backend;
    return nullptr;
}

TReplayAnswer TServerController::SendAgain(const TReplayPlan& plan, TPhpBackendKind through) {
    // Long enough for the script's own time-out to answer first.
    const int timeOutMs = FCGIRunner.Settings()->TimeOutMs + 5000;
    TReplayAnswer failed;
    std::shared_ptr<TCompareBackend> second;
    std::string host;
    int port = 0;
    bool recorded = false;
    {
        std::lock_guard lock(FReplayLock);
        if (FReplayPort == 0) {
            failed.Error = "the server is not running";
            return failed;
        }
        if (through == PhpBackendOf(*FReplayRun)) {
            host = FReplayHost;
            port = FReplayPort;
            recorded = FReplayRecorded;
        } else {
            for (const auto& backend : FCompareBackends)
                if (backend->Kind() == through) second = backend;
            if (!second) {
                // Made under the lock, so two compares never start two; a
                // stop meanwhile waits for the start (a pool's is short).
                TServerSettings run = *FReplayRun;
                run.PHPFastCGI = FReplayFastCGI;
                auto made = std::make_shared<TCompareBackend>(through, run, FRunSettings.Sites(),
                                                              *FCGIRunner.Settings());
                try {
                    made->Start();
                } catch (const std::exception& e) {
                    failed.Error =
                        std::string(PhpBackendName(through)) + " could not be started: " + e.what();
                    return failed;
                }
                FCompareBackends.push_back(made);
                second = std::move(made);
                LogBesideAnswer(std::string("Requests sent again through ") +
                                PhpBackendName(through) + " go to a second server on 127.0.0.1:" +
                                std::to_string(second->Port()) + ", kept until the server stops.");
            }
        }
    }
    if (second)
        return SendReplay(plan, "127.0.0.1", second->Port(), timeOutMs, &second->Requests());
    return SendReplay(plan, host, port, timeOutMs, recorded ? &FRequests : nullptr);
}

void TServerController::CloseSession(const std::string& sessionKey) {
    FHTTPServer->CloseSession(sessionKey);
}

// For the lines logged outside the dispatcher: a log file that cannot be
// written (a full disk, a missing folder) must not cost the request its
// answer, and the line has reached the window's list already. The dispatcher's
// own lines still fail their request with a 500 that names the error.
void TServerController::LogBesideAnswer(const std::string& line) {
    try {
        FLog.LogMessage(line);
    } catch (const EInOutError&) {
    }
}

void TServerController::HTTPServerConnect(TIdPeerThread&) {
    LogBesideAnswer("User logged in");
}

void TServerController::HTTPServerDisconnect(TIdPeerThread&) {
    LogBesideAnswer("User logged out");
}

void TServerController::HTTPServerCommandOther(TIdPeerThread&, const std::string& asCommand,
                                               const std::string&, const std::string&) {
    LogBesideAnswer("Command other: " + asCommand);
}

void TServerController::HTTPServerSessionStart(TIdHTTPSession& Sender) {
    const TDateTime now = Now();
    {
        std::lock_guard<std::recursive_mutex> guard(Sender.ValuesLock);
        Sender.SessionValues.SetValue(kStartTimeName, LocaleDateTimeText(now));
    }
    // A start that failed here would abandon the session and close the
    // connection without an answer.
    LogBesideAnswer(Format("Starting session %s at %s", Sender.SessionKey.c_str(),
                           LocaleTimeText(now).c_str()));
    FLog.AddSessionLine(Sender.SessionKey);
}

void TServerController::HTTPServerSessionEnd(TIdHTTPSession& Sender) noexcept {
    try {
        const TDateTime now = Now();
        try {
            FLog.LogMessage(Format("Ending session %s at %s", Sender.SessionKey.c_str(),
                                   LocaleTimeText(now).c_str()));
        } catch (...) {
            // The line reached the sink; a failing log file must not keep the
            // session's line listed.
        }
        std::string startText;
        {
            std::lock_guard<std::recursive_mutex> guard(Sender.ValuesLock);
            startText = Sender.SessionValues.Values(kStartTimeName);
        }
        // A client may change or remove its own values through the session
        // page, so a start time that cannot be read counts as no time at all.
        TDateTime start = 0;
        const long long seconds =
            TryLocaleTextToDateTime(startText, start) ? WholeSecondsBetween(now, start) : 0;
        try {
            FLog.LogMessage(Format("Session duration was: %lld seconds", seconds));
        } catch (...) {
        }
        FLog.RemoveSessionLine(Sender.SessionKey);
    } catch (...) {
    }
}
