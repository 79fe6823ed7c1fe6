#include "server/compare_backend.h"

#include "cgi/fastcgi_connection.h"
#include "cgi/fastcgi_remote.h"
#include "server/server_limits.h"

const char* PhpBackendName(TPhpBackendKind kind) {
    switch (kind) {
        case TPhpBackendKind::PerRequest:
            return "one php-cgi per request";
        case TPhpBackendKind::WorkerPool:
            return "the worker pool";
        case TPhpBackendKind::FastCGI:
            return "the FastCGI server";
    }
    return "";
}

TPhpBackendKind PhpBackendOf(const TServerSettings& run) {
    if (!run.PHPFastCGI.empty()) return TPhpBackendKind::FastCGI;
    return run.PHPWorkers > 0 ? TPhpBackendKind::WorkerPool : TPhpBackendKind::PerRequest;
}

std::vector<TPhpBackendKind> OtherPhpBackends(const TServerSettings& run,
                                              const std::string& configuredFastCGI) {
    std::vector<TPhpBackendKind> others;
    const TPhpBackendKind running = PhpBackendOf(run);
    for (TPhpBackendKind kind :
         {TPhpBackendKind::PerRequest, TPhpBackendKind::WorkerPool, TPhpBackendKind::FastCGI}) {
        if (kind == running) continue;
        if (kind == TPhpBackendKind::FastCGI && configuredFastCGI.empty()) continue;
        others.push_back(kind);
    }
    return others;
}

TPhpWorkerPoolSettings WorkerPoolSettingsFor(const TServerSettings& run,
                                             const TCGIRunnerSettings& runnerSettings,
                                             int workers) {
    TPhpWorkerPoolSettings settings;
    settings.PhpCgiPath = run.PHPExePath;
    // The pool's workers are the same interpreter with the same PHPRC.
    settings.PHPIniPath = run.PHPIniPath;
    settings.Workers = workers;
    settings.WaitMs = runnerSettings.QueueWaitMs;
    // The runner's scan folder, without Xdebug's file, serves the pool too.
    settings.ScanFolder = runnerSettings.ScanFolder;
    if (!runnerSettings.SendmailProgram.empty()) {
        const std::string command = CaughtMailCommand(runnerSettings.SendmailProgram,
                                                      runnerSettings.MailFolder, kPoolMailTag);
        if (!command.empty()) settings.IniValues.push_back("sendmail_path=\"" + command + "\"");
    }
    return settings;
}

TCompareBackend::TCompareBackend(TPhpBackendKind kind, const TServerSettings& run,
                                 std::shared_ptr<const TSiteTable> sites,
                                 const TCGIRunnerSettings& runnerSettings)
    : FKind(kind), FServer(std::make_shared<TIdHTTPServer>()) {
    auto settings = std::make_shared<TServerSettings>(run);
    settings->PHPFastCGI = kind == TPhpBackendKind::FastCGI ? run.PHPFastCGI : "";
    // A pool asked for beside a server without one gets the least that
    // shows what a kept worker does.
    settings->PHPWorkers =
        kind != TPhpBackendKind::WorkerPool ? 0 : (run.PHPWorkers > 0 ? run.PHPWorkers : 1);
    FRunSettings.Replace(std::move(settings));
    FRunSettings.ReplaceSites(std::move(sites));
    FRunSettings.EnsureMimeTable();
    FRunner.SetSettings(runnerSettings);

    TIdHTTPServer& server = *FServer;
    // The same answers as the running server gives: its name, its sessions.
    server.ServerSoftware = runnerSettings.ServerSoftware.value_or("");
    server.SetSessionState(true);
    server.AutoStartSession = true;
    server.SessionTimeOut = limits::SessionTimeOutMs;
    server.Bindings.Add("127.0.0.1", 0);
    server.OtherMethodsToHandler =
        ApplicationModeAnywhere(*FRunSettings.Current(), *FRunSettings.Sites());
    server.RequestTracer = std::make_shared<TRequestRecorder>(FRequests);
    FDispatcher = std::make_unique<TRequestDispatcher>(server, FRunSettings, FLog, FRunner);
    FDispatcher->Connect();
}

TCompareBackend::~TCompareBackend() {
    Stop();
}

void TCompareBackend::Start() {
    const std::shared_ptr<const TServerSettings> run = FRunSettings.Current();
    try {
        if (FKind == TPhpBackendKind::FastCGI) {
            TFastCGIAddress address;
            std::string error;
            if (!ParseFastCGIAddress(run->PHPFastCGI, address, error))
                throw EFastCGIAddressError("FastCGI server \"" + run->PHPFastCGI + "\": " + error);
            FRunner.SetFastCGI(std::make_shared<TFastCGIRemote>(address), run->PHPExePath);
        } else if (FKind == TPhpBackendKind::WorkerPool) {
            FPool = std::make_shared<TPhpWorkerPool>(
                WorkerPoolSettingsFor(*run, *FRunner.Settings(), run->PHPWorkers),
                [](const std::string&) {});
            FPool->Start();
            FRunner.SetFastCGI(FPool, run->PHPExePath);
        }
        FServer->SetActive(true);
    } catch (...) {
        Stop();
        throw;
    }
}

void TCompareBackend::Stop() noexcept {
    try {
        FServer->SetActive(false);
    } catch (...) {
        // A stop that timed out has stopped listening already.
    }
    FRunner.SetFastCGI(nullptr, "");
    if (!FPool) return;
    try {
        FPool->Stop();
    } catch (...) {
    }
    FPool.reset();
}

int TCompareBackend::Port() const {
    return FServer->Bindings[0].Port;
}
