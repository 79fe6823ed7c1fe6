#include "cgi/php_worker_pool.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "cgi/cgi_limits.h"
#include "cgi/cgi_output.h"
#include "cgi/fastcgi_connection.h"
#include "cgi/php_scan_folder.h"
#include "engine/platform/file_system.h"
#include "engine/platform/private_folder.h"
#include "engine/platform/socket.h"
#include "engine/platform/stream_socket.h"

struct TPhpWorkerPool::TWorker {
    int Pid = -1;  // changed under the pool's lock; -1 once reaped
    bool Busy = false;
    std::string SocketPath;
    std::unique_ptr<TFastCGIConnection> Connection;
    int Requests = 0;
    uint64_t IniGeneration = 0;
};

namespace {

// How long a worker whose connection broke is given to be seen ending.
constexpr int kDeathGraceMs = 500;

std::string Trim(std::string text) {
    const char* blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

TPhpWorkerPool::TPhpWorkerPool(TPhpWorkerPoolSettings settings, TLogEvent log)
    : FSettings(std::move(settings)), FLog(std::move(log)) {}

TPhpWorkerPool::~TPhpWorkerPool() {
    Stop();
}

void TPhpWorkerPool::Log(const std::string& line) const {
    if (!FLog) return;
    // A log that cannot be written (its folder gone, its disk full) says so
    // where it is written; here it must not end a request, a replacement or
    // a stop, which runs in the pool's destructor too.
    try {
        FLog(line);
    } catch (...) {
    }
}

std::string TPhpWorkerPool::Describe() const {
    return "the PHP worker pool";
}

std::string TPhpWorkerPool::ErrorSource() const {
    const std::size_t slash = FSettings.PhpCgiPath.rfind('/');
    return slash == std::string::npos ? FSettings.PhpCgiPath
                                      : FSettings.PhpCgiPath.substr(slash + 1);
}

std::vector<int> TPhpWorkerPool::WorkerPids() const {
    std::lock_guard lock(FLock);
    std::vector<int> pids;
    for (const auto& w : FWorkers) pids.push_back(w->Pid);
    return pids;
}

std::vector<std::string> TPhpWorkerPool::WatchedFiles() const {
    std::lock_guard lock(FLock);
    return FWatched;
}

bool TPhpWorkerPool::StartProcess(TWorker& worker, std::string& error) {
    {
        std::lock_guard lock(FLock);
        worker.SocketPath = FFolder + "/worker-" + std::to_string(++FSocketSerial) + ".sock";
    }
    const int listener = platform::ListenUnix(worker.SocketPath, error);
    if (listener < 0) return false;
    std::vector<std::string> environment;
    if (!FSettings.PHPIniPath.empty()) environment.push_back("PHPRC=" + FSettings.PHPIniPath);
    // Each start brings the mirror up to date, so a worker replaced because
    // a file came to the scan folder reads it.
    if (FSettings.ScanFolder) {
        if (auto scanDir = FSettings.ScanFolder->ScanDirFor(FSettings.PhpCgiPath))
            environment.push_back("PHP_INI_SCAN_DIR=" + *scanDir);
        else if (const std::string problem = FSettings.ScanFolder->ProblemToTell();
                 !problem.empty())
            Log("PHP workers read their own scan folder, Xdebug's file included: " + problem);
    }
    // One process per worker, never retired by php-cgi itself: the pool counts.
    environment.push_back("PHP_FCGI_CHILDREN=0");
    environment.push_back("PHP_FCGI_MAX_REQUESTS=0");
    std::vector<std::string> arguments = {"-d", "opcache.validate_timestamps=1", "-d",
                                          "opcache.revalidate_freq=0"};
    for (const std::string& value : FSettings.IniValues) {
        arguments.push_back("-d");
        arguments.push_back(value);
    }
    const TWorkerSpawner::TResult started =
        FSpawner->Spawn(FSettings.PhpCgiPath, arguments, environment, listener);
    // The worker holds its own copy: were ours kept, connections to a dead
    // worker would wait in the backlog instead of being refused.
    platform::CloseSocket(listener);
    if (started.Pid < 0) {
        RemoveFileIfThere(worker.SocketPath);
        error = "cannot start " + FSettings.PhpCgiPath + ": " + std::strerror(started.Error);
        return false;
    }
    TFastCGIAddress address;
    address.IsUnix = true;
    address.Path = worker.SocketPath;
    address.Text = "unix:" + worker.SocketPath;
    worker.Connection = std::make_unique<TFastCGIConnection>(address);
    worker.Requests = 0;
    std::lock_guard lock(FLock);
    worker.Pid = started.Pid;
    worker.IniGeneration = FIniGeneration;
    return true;
}

void TPhpWorkerPool::EndProcess(TWorker& worker) {
    int pid;
    {
        std::lock_guard lock(FLock);
        pid = worker.Pid;
    }
    if (pid > 0) {
        EndWorker(pid);
        std::lock_guard lock(FLock);
        worker.Pid = -1;
    }
    if (worker.Connection) worker.Connection->Close();
    if (!worker.SocketPath.empty()) RemoveFileIfThere(worker.SocketPath);
}

bool TPhpWorkerPool::HasEnded(TWorker& worker, std::string& how, int graceMs) {
    int pid;
    {
        std::lock_guard lock(FLock);
        pid = worker.Pid;
    }
    if (!WorkerEnded(pid, graceMs, how)) return false;
    std::lock_guard lock(FLock);
    worker.Pid = -1;
    return true;
}

bool TPhpWorkerPool::Replace(TWorker& worker, const std::string& why, std::string& error) {
    int old;
    {
        std::lock_guard lock(FLock);
        old = worker.Pid;
    }
    EndProcess(worker);
    {
        std::lock_guard lock(FLock);
        if (!FRunning) {
            error = "the PHP worker pool has stopped";
            return false;
        }
    }
    if (!StartProcess(worker, error)) {
        Log("PHP worker " + (old > 0 ? "pid " + std::to_string(old) : std::string("slot")) +
            " could not be replaced (" + why + "): " + error);
        return false;
    }
    Log("PHP worker " + (old > 0 ? "pid " + std::to_string(old) + " " : std::string()) +
        "replaced (" + why + "), new pid " + std::to_string(worker.Pid));
    return true;
}

TPhpWorkerPool::TIniState TPhpWorkerPool::IniState() const {
    TIniState state;
    for (const std::string& path : FWatched) state.Stamps.push_back(StampFile(path));
    // PHP reads every ".ini" file of its scan folder and nothing else there,
    // so an added or removed one counts and an editor's backup does not.
    for (const std::string& folder : FScanFolders)
        for (std::string& name : FolderEntries(folder, ".ini")) {
            std::string path = folder + "/" + std::move(name);
            // One that came after the start is read by the workers started
            // since, so its edits count too.
            state.Stamps.push_back(StampFile(path));
            state.ScanFiles.push_back(std::move(path));
        }
    return state;
}

void TPhpWorkerPool::FindWatchedFiles() {
    // Asked of PHP itself: which php.ini it read depends on PHPRC, the
    // build's folders and PHP_INI_SCAN_DIR, and only PHP knows them all.
    const std::string script = FFolder + "/start-check.php";
    ReplaceFile(script,
                "<?php echo php_ini_loaded_file(), \"\\n\", PHP_CONFIG_FILE_SCAN_DIR, \"\\n\", "
                "php_ini_scanned_files();");
    TFastCGIRequest request;
    request.Environment = {"GATEWAY_INTERFACE=CGI/1.1",
                           "SERVER_PROTOCOL=HTTP/1.1",
                           "REQUEST_METHOD=GET",
                           "SCRIPT_FILENAME=" + script,
                           "SCRIPT_NAME=/start-check.php",
                           "REQUEST_URI=/start-check.php",
                           "QUERY_STRING=",
                           "REDIRECT_STATUS=200"};
    request.TimeOutMs = limits::PhpWorkerStartCheckMs;
    TWorker& first = *FWorkers.front();
    TFastCGIResult result =
        SendFastCGIRequest(*first.Connection, request, TFastCGIReuse::OnePerRequest);
    RemoveFileIfThere(script);
    std::string how;
    if (result.Outcome != TFastCGIOutcome::Finished) {
        if (HasEnded(first, how)) result.Reason += ", worker " + how;
        throw EPhpWorkerPoolError(FSettings.PhpCgiPath +
                                  " answered no FastCGI request: " + result.Reason);
    }
    ++first.Requests;
    const TCGIOutput out = SplitCGIOutput(std::move(result.Output));
    std::vector<std::string> files;
    if (!FSettings.PHPIniPath.empty()) {
        // php-cgi looks for these two there (the first named after its
        // interface, "cgi-fcgi"), so one that appears later counts too.
        files.push_back(FSettings.PHPIniPath + "/php-cgi-fcgi.ini");
        files.push_back(FSettings.PHPIniPath + "/php.ini");
    }
    // The loaded file, the scan folder, then the scanned files.
    std::string scanFolder;
    std::string piece;
    int line = 0;
    for (char c : out.Body + "\n") {
        if (c != '\n' && (c != ',' || line < 2)) {
            piece.push_back(c);
            continue;
        }
        piece = Trim(piece);
        if (line == 1)
            scanFolder = piece;
        else if (!piece.empty())
            files.push_back(piece);
        if (c == '\n' && line < 2) ++line;
        piece.clear();
    }
    std::vector<std::string> unique;
    for (auto& f : files)
        if (std::find(unique.begin(), unique.end(), f) == unique.end()) unique.push_back(f);
    std::lock_guard lock(FLock);
    FWatched = std::move(unique);
    FScanFolders.clear();
    // With a mirror, the folders it follows; else the one PHP reads.
    if (FSettings.ScanFolder)
        FScanFolders = FSettings.ScanFolder->SourceFoldersFor(FSettings.PhpCgiPath);
    else if (DirectoryExists(scanFolder))
        FScanFolders.push_back(scanFolder);
}

void TPhpWorkerPool::WatchFolders() {
    // Folders rather than files: an editor that saves by renaming a new file
    // over the old one leaves a watch on the file looking at the old one.
    std::vector<std::string> folders;
    for (const std::string& folder : FScanFolders) folders.push_back(folder);
    for (const std::string& path : FWatched) {
        const std::size_t slash = path.rfind('/');
        const std::string folder =
            slash == std::string::npos ? "." : path.substr(0, slash + (slash == 0));
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    // A folder that cannot be watched (not there yet, say) would miss
    // changes: every request looks at the files then.
    FWatch.Watch(folders);
}

uint64_t TPhpWorkerPool::IniGeneration() {
    if (FWatch.Active() && !FWatch.Changed()) {
        std::lock_guard lock(FLock);
        return FIniGeneration;
    }
    // Something in the folders changed (or there is no watch): only a change
    // of what PHP reads replaces the workers.
    TIniState state = IniState();
    std::lock_guard lock(FLock);
    if (state != FIniState) {
        FIniState = std::move(state);
        ++FIniGeneration;
    }
    return FIniGeneration;
}

void TPhpWorkerPool::Start() {
    Stop();
    // No other user can reach the sockets in it.
    std::string error;
    FFolder = MakePrivateFolder(FSettings.SocketParent, "veskara-php-", error);
    if (FFolder.empty()) throw EPhpWorkerPoolError("no socket folder: " + error);
    FSpawner = std::make_unique<TWorkerSpawner>();
    {
        std::lock_guard lock(FLock);
        FRunning = true;
        for (int i = 0; i < FSettings.Workers; ++i) FWorkers.push_back(std::make_unique<TWorker>());
    }
    try {
        for (auto& worker : FWorkers) {
            std::string error;
            if (!StartProcess(*worker, error)) throw EPhpWorkerPoolError(error);
        }
        FindWatchedFiles();
        WatchFolders();
    } catch (...) {
        Stop();
        throw;
    }
    TIniState state = IniState();
    std::string pids;
    {
        std::lock_guard lock(FLock);
        FIniState = std::move(state);
        for (const auto& w : FWorkers) pids += (pids.empty() ? "" : ", ") + std::to_string(w->Pid);
    }
    Log("PHP worker pool started: " + std::to_string(FSettings.Workers) +
        " php-cgi worker(s), pid " + pids + ", sockets in " + FFolder);
}

void TPhpWorkerPool::Stop() {
    {
        std::unique_lock lock(FLock);
        if (FWorkers.empty() && FFolder.empty()) return;
        FRunning = false;
        // Requests still running see their worker end and answer at once.
        for (const auto& w : FWorkers) KillWorkerGroup(w->Pid);
        FFree.notify_all();
        FFree.wait(lock, [this] { return FBusy == 0; });
    }
    for (auto& worker : FWorkers) EndProcess(*worker);
    const bool started = !FWorkers.empty();
    {
        std::lock_guard lock(FLock);
        FWorkers.clear();
    }
    FSpawner.reset();
    FWatch.Close();
    if (!FFolder.empty()) RemoveFolderIfEmpty(FFolder);
    FFolder.clear();
    if (started) Log("PHP worker pool stopped");
}

TPhpWorkerPool::TWorker* TPhpWorkerPool::Acquire(int waitMs) {
    std::unique_lock lock(FLock);
    const auto free = [this]() -> TWorker* {
        for (auto& w : FWorkers)
            if (!w->Busy) return w.get();
        return nullptr;
    };
    TWorker* worker = nullptr;
    FFree.wait_for(lock, std::chrono::milliseconds(waitMs),
                   [&] { return !FRunning || (worker = free()) != nullptr; });
    if (!FRunning || worker == nullptr) return nullptr;
    worker->Busy = true;
    ++FBusy;
    return worker;
}

void TPhpWorkerPool::Release(TWorker& worker) {
    bool running;
    {
        std::lock_guard lock(FLock);
        worker.Busy = false;
        --FBusy;
        running = FRunning;
    }
    // One freed worker serves one waiting request: waking every waiter would
    // send all but one back to sleep. A stop waits for the last release.
    if (running)
        FFree.notify_one();
    else
        FFree.notify_all();
}

TFastCGIResult TPhpWorkerPool::Run(const TFastCGIRequest& request) {
    TFastCGIResult failed;
    failed.Outcome = TFastCGIOutcome::Failed;
    TWorker* taken = Acquire(FSettings.WaitMs);
    if (taken == nullptr) {
        std::lock_guard lock(FLock);
        failed.Outcome = FRunning ? TFastCGIOutcome::Busy : TFastCGIOutcome::Failed;
        failed.Reason =
            FRunning ? "no PHP worker free within " + std::to_string(FSettings.WaitMs) + " ms"
                     : "the PHP worker pool has stopped";
        return failed;
    }
    struct TGiveBack {
        TPhpWorkerPool& Pool;
        TWorker& Worker;
        ~TGiveBack() { Pool.Release(Worker); }
    } giveBack{*this, *taken};
    TWorker& worker = *taken;

    const uint64_t generation = IniGeneration();

    std::string how, error;
    for (int attempt = 0;; ++attempt) {
        // A worker that has gone shows as its socket refusing the connection:
        // the request then comes back unsent, below, and is not looked for on
        // every request.
        if (worker.IniGeneration != generation && !Replace(worker, "php.ini changed", error)) {
            failed.Reason = error;
            return failed;
        }
        TFastCGIResult result =
            SendFastCGIRequest(*worker.Connection, request, TFastCGIReuse::OnePerRequest);
        switch (result.Outcome) {
            case TFastCGIOutcome::Finished:
                // A replacement that fails is logged; this answer stands.
                if (++worker.Requests >= FSettings.MaxRequests)
                    Replace(worker, "served " + std::to_string(worker.Requests) + " requests",
                            error);
                return result;
            case TFastCGIOutcome::Busy:
                return result;
            case TFastCGIOutcome::NotSent:
                // Never a failed answer for a worker that was already gone: the
                // request goes to its replacement.
                if (attempt + 1 >= limits::PhpWorkerRetries) {
                    result.Outcome = TFastCGIOutcome::Failed;
                    result.Reason = "PHP workers refuse connections: " + result.Reason;
                    return result;
                }
                if (!Replace(worker,
                             HasEnded(worker, how, kDeathGraceMs)
                                 ? "found gone before its request: " + how
                                 : "refused a connection: " + result.Reason,
                             error)) {
                    failed.Reason = error;
                    return failed;
                }
                continue;
            case TFastCGIOutcome::TimedOut:
                // Killed, so no script runs on past its time-out.
                Replace(worker,
                        "ran past the time-out of " + std::to_string(request.TimeOutMs) + " ms",
                        error);
                return result;
            case TFastCGIOutcome::Failed:
                if (result.Refused) return result;
                // Stopped at a bound of its output: the worker is still writing.
                if (result.OverBound) {
                    Replace(worker, result.Reason, error);
                    return result;
                }
                if (HasEnded(worker, how, kDeathGraceMs))
                    result.Reason = "PHP worker " + how + " during the request";
                else
                    result.Reason = "PHP worker sent a broken answer: " + result.Reason;
                Replace(worker, result.Reason, error);
                return result;
        }
    }
}
