#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cgi/cgi_runner.h"
#include "engine/http_server.h"
#include "server/dispatcher.h"
#include "server/run_settings.h"
#include "server/server_log.h"

// A folder of its own below /tmp, removed with everything in it.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return FPath; }
    // Writes a file below the folder (its folders made as needed); returns its path.
    std::string Write(const std::string& relative, const std::string& bytes,
                      bool executable = false) const;

  private:
    std::string FPath;
};

// Keeps every log line it is handed, for the tests to look at.
class RecordingSink : public TServerLogSink {
  public:
    void LogLineAdded(const std::string& line) override;
    void SessionLineAdded(const std::string&) override {}
    void SessionLineRemoved(const std::string&) override {}
    void SessionLinesCleared() override {}
    std::vector<std::string> Lines() const;

  private:
    mutable std::mutex FLock;
    std::vector<std::string> FLines;
};

// The pieces the controller wires together, on 127.0.0.1 and a free port,
// logging into a logs folder of the temporary root's parent folder.
class LiveServer {
  public:
    explicit LiveServer(const std::string& webRoot, const std::string& logFolder);
    ~LiveServer();

    void Start();
    int Port() const;

    std::shared_ptr<TIdHTTPServer> Server;
    // What the dispatcher gets at Start; tests set it before.
    TServerSettings Settings;
    TActiveSettings Active;
    TServerLog Log;
    TidCGIRunner Runner;
    RecordingSink Sink;
    TRequestDispatcher Dispatcher;
};

struct HttpAnswer {
    int Status = 0;
    std::string Head;  // status line and header lines, each ended by CR LF
    std::string Body;
};

// Splits what a server sent before closing.
HttpAnswer ParseAnswer(const std::string& raw);
// The value of the first header line with this name (exact case), or "".
std::string HeaderValue(const HttpAnswer& answer, const std::string& name);

// Turns the PHP application mode on, with every key at the mode's value.
void UseApplicationMode(TServerSettings& settings);

// The probe program built beside the tests.
std::string ProbePath();
