#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cgi/cgi_runner.h"
#include "cgi/php_worker_pool.h"
#include "engine/http_server.h"
#include "server/dispatcher.h"
#include "server/request_record.h"
#include "server/run_settings.h"
#include "server/server_config.h"
#include "server/server_log.h"
#include "server/site_list.h"

// The ways PHP requests can be run.
enum class TPhpBackendKind { PerRequest, WorkerPool, FastCGI };

// "one php-cgi per request", "the worker pool", "the FastCGI server".
const char* PhpBackendName(TPhpBackendKind kind);
// The back end those settings run PHP with.
TPhpBackendKind PhpBackendOf(const TServerSettings& run);
// The back ends a request served with those settings can be compared
// through: the other two of the three, the FastCGI server only where one is
// configured.
std::vector<TPhpBackendKind> OtherPhpBackends(const TServerSettings& run,
                                              const std::string& configuredFastCGI);

// The worker pool's settings for a server that runs with run and whose
// runner has runnerSettings (the interpreter, its php.ini, the queue wait and
// caught mail); workers is how many.
TPhpWorkerPoolSettings WorkerPoolSettingsFor(const TServerSettings& run,
                                             const TCGIRunnerSettings& runnerSettings, int workers);

// A second server beside the running one, for comparing answers: a
// dispatcher and runner of its own on 127.0.0.1 and a port the system picks,
// with the running server's settings, sites and runner values except for the
// PHP back end. It logs nothing, and its requests are kept in a ring of its
// own, so none of them shows among the user's.
class TCompareBackend {
  public:
    TCompareBackend(TPhpBackendKind kind, const TServerSettings& run,
                    std::shared_ptr<const TSiteTable> sites,
                    const TCGIRunnerSettings& runnerSettings);
    ~TCompareBackend();
    TCompareBackend(const TCompareBackend&) = delete;
    TCompareBackend& operator=(const TCompareBackend&) = delete;

    // Starts the back end and listens; raises when either cannot be had,
    // with everything stopped again.
    void Start();
    void Stop() noexcept;

    TPhpBackendKind Kind() const { return FKind; }
    int Port() const;
    TRequestRecordRing& Requests() { return FRequests; }

  private:
    const TPhpBackendKind FKind;
    TServerLog FLog;
    TActiveSettings FRunSettings;
    TidCGIRunner FRunner;
    TRequestRecordRing FRequests;
    std::shared_ptr<TIdHTTPServer> FServer;
    std::unique_ptr<TRequestDispatcher> FDispatcher;
    std::shared_ptr<TPhpWorkerPool> FPool;
};
