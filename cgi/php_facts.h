#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TFastCGIBackend;
class TPhpScanFolder;

// What an interpreter says of itself: which PHP ran a request.
struct TPhpFacts {
    // The interpreter's file as PHP names it (links followed); the configured
    // path while it is not known.
    std::string Binary;
    std::string Version;  // PHP_VERSION; empty while not known
    std::string Ini;      // the php.ini it loaded; empty for none
    std::vector<std::string> ScannedFiles;
    std::vector<std::string> Extensions;
    // Why nothing is known ("unknown" and the reason), or empty.
    std::string Unknown;
    // Still being asked: the facts above are only the binary.
    bool Pending = false;
};

// Runs the interpreter once, as a CGI child with PHPRC and the scan folder as
// the server hands them, on a small script of its own; bounded by timeOutMs.
// The scanned files are named as the files a mirror's links stand for.
TPhpFacts ProbePhpCgi(const std::string& phpCgi, const std::string& phpIniPath, int timeOutMs,
                      TPhpScanFolder* scanFolder = nullptr);
// The same through a FastCGI server that runs elsewhere: the probe script is
// made readable to every user, for a server that runs as another one; what
// it cannot learn reads "unknown".
TPhpFacts ProbeFastCGI(TFastCGIBackend& backend, const std::string& describe, int timeOutMs);

// The facts of the interpreter the server uses now, learnt in the background
// so that no request waits for them; any thread may read them. A repeated
// Refresh for the same interpreter, PHPRC and php.ini modification time asks
// nothing again.
class TPhpFactsBoard {
  public:
    TPhpFactsBoard() : FCurrent(std::make_shared<const TPhpFacts>()) {}
    ~TPhpFactsBoard();
    TPhpFactsBoard(const TPhpFactsBoard&) = delete;
    TPhpFactsBoard& operator=(const TPhpFactsBoard&) = delete;

    // For php-cgi started by the server (a child per request or the pool).
    void Refresh(const std::string& phpCgi, const std::string& phpIniPath,
                 std::shared_ptr<TPhpScanFolder> scanFolder = nullptr);
    // For an external FastCGI server; the backend must live until Wait or
    // the next Refresh.
    void RefreshFastCGI(std::shared_ptr<TFastCGIBackend> backend, const std::string& describe);

    std::shared_ptr<const TPhpFacts> Current() const;
    // Until the probe under way has ended; for tests and the end.
    void Wait();

    int TimeOutMs = 5000;

  private:
    void Publish(std::shared_ptr<const TPhpFacts> facts);

    mutable std::mutex FLock;
    std::shared_ptr<const TPhpFacts> FCurrent;
    std::thread FProbe;
    // What the facts were learnt for: interpreter, PHPRC, stamp of the
    // loaded php.ini (and of PHPRC itself) when they were asked.
    std::string FKey;
    std::string FIniSeen;
};

// The facts as lines of text for the server window's PHP page.
std::string PhpFactsText(const TPhpFacts& facts);
