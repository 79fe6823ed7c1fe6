#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cgi/cgi_limits.h"
#include "cgi/fastcgi_backend.h"
#include "cgi/worker_spawner.h"
#include "engine/base/exceptions.h"
#include "engine/platform/file_watch.h"

class TPhpScanFolder;

// The pool could not start; the message says why.
VESKARA_EXCEPTION(EPhpWorkerPoolError, Exception)

struct TPhpWorkerPoolSettings {
    std::string PhpCgiPath = "/usr/bin/php-cgi";
    std::string PHPIniPath;  // handed to the workers as PHPRC; empty for PHP's own php.ini
    int Workers = 1;
    int MaxRequests = limits::PhpWorkerMaxRequests;
    // A request waits this long for a free worker, then gets 503: the CGI
    // runner's wait for a child slot.
    int WaitMs = limits::CgiQueueWaitMs;
    // Where the private socket folder is made; empty for $TMPDIR or /tmp.
    std::string SocketParent;
    // php.ini values every worker starts with, "name=value" each (php-cgi
    // takes no PHP value of a request).
    std::vector<std::string> IniValues;
    // The scan folders the workers read instead of PHP's own; none: PHP's own.
    std::shared_ptr<TPhpScanFolder> ScanFolder;
};

// A fixed number of php-cgi processes in FastCGI mode, each listening on a
// socket of its own in a private folder (the listening socket is made here and
// handed over as descriptor 0, so a worker is reachable from the moment it is
// started), each serving one request at a time on a connection of its own.
//
// Workers start with nothing of the server's environment but PHPRC, and with
// opcache checking every script's time stamp on every request, so an edited
// script is served fresh. A worker is replaced after MaxRequests requests,
// when the php.ini in use, a file its scan folder added, or an ".ini" file
// added to or removed from that folder changes on disk (nothing else there),
// when it is found gone before a request was sent (that request goes to the
// new worker), when it runs past a request's time-out (killed, the request
// timed out), and when it dies or garbles its answer during a request (that
// request failed). Every start, replacement with its reason, and stop is
// logged.
class TPhpWorkerPool : public TFastCGIBackend {
  public:
    using TLogEvent = std::function<void(const std::string& line)>;

    TPhpWorkerPool(TPhpWorkerPoolSettings settings, TLogEvent log);
    ~TPhpWorkerPool() override;
    TPhpWorkerPool(const TPhpWorkerPool&) = delete;
    TPhpWorkerPool& operator=(const TPhpWorkerPool&) = delete;

    // Starts every worker and sends the first one a request that reports the
    // php.ini in use; raises EPhpWorkerPoolError, with the pool stopped again,
    // when that fails.
    void Start();
    // Ends every worker, waits for the requests still running, and removes the
    // sockets and their folder. Safe to call more than once.
    void Stop();

    TFastCGIResult Run(const TFastCGIRequest& request) override;
    std::string Describe() const override;
    std::string ErrorSource() const override;

    std::vector<int> WorkerPids() const;
    std::string SocketFolder() const { return FFolder; }
    // The files whose change replaces the workers, found at start.
    std::vector<std::string> WatchedFiles() const;

  private:
    struct TWorker;

    TWorker* Acquire(int waitMs);
    void Release(TWorker& worker);
    // Ends the worker's process (when it still runs) and starts another in its
    // place; false, with the reason, when the new one cannot start.
    bool Replace(TWorker& worker, const std::string& why, std::string& error);
    bool StartProcess(TWorker& worker, std::string& error);
    void EndProcess(TWorker& worker);
    // Whether the worker's process has ended; reaps it and describes how.
    bool HasEnded(TWorker& worker, std::string& how, int graceMs = 0);
    // What PHP reads at its start: the watched files and the scan folder's
    // ".ini" files.
    struct TIniState {
        std::vector<TFileStamp> Stamps;
        std::vector<std::string> ScanFiles;
        bool operator==(const TIniState&) const = default;
    };
    TIniState IniState() const;
    void FindWatchedFiles();
    // Watches the folders of the watched files, so that a request learns of a
    // change from one read instead of a look at every file.
    void WatchFolders();
    // The generation of php.ini that a worker must have been started under.
    uint64_t IniGeneration();
    void Log(const std::string& line) const;

    TPhpWorkerPoolSettings FSettings;
    TLogEvent FLog;
    std::string FFolder;
    uint64_t FSocketSerial = 0;  // names each new socket; touched under FLock
    std::unique_ptr<TWorkerSpawner> FSpawner;

    // Guards the free flags, the process ids, the stop flag and the php.ini
    // stamps; the rest of a worker belongs to the request that took it.
    mutable std::mutex FLock;
    std::condition_variable FFree;
    std::vector<std::unique_ptr<TWorker>> FWorkers;
    bool FRunning = false;
    int FBusy = 0;
    std::vector<std::string> FWatched;
    std::vector<std::string> FScanFolders;
    TIniState FIniState;
    uint64_t FIniGeneration = 0;
    // Without an active watch every request looks at the files themselves.
    TFolderWatch FWatch;
};
