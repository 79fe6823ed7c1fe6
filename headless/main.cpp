// veskara-server: the server window's controller without a window. Log lines
// go to standard output and to logs/server.log below the working folder (an
// installed program's state folder, else the folder it was started in).

#include <pthread.h>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/exceptions.h"
#include "engine/platform/file_system.h"
#include "engine/platform/process_limits.h"
#include "headless/request_log_file.h"
#include "server/program_folder.h"
#include "server/server_config.h"
#include "server/server_controller.h"

namespace {

constexpr const char* kUsage =
    "Usage: veskara-server [--config FILE] [--port N] [--root DIR] [--requests FILE]\n"
    "                      [--php-workers N] [--php-fastcgi ADDRESS]\n"
    "  --config FILE  settings file (default: server.conf, see below)\n"
    "  --port N       port to listen on (0 lets the system pick one); without it\n"
    "                 and without PORT in the settings: 80 where this user may\n"
    "                 bind it, else 8080\n"
    "  --root DIR     web root folder, taken as given\n"
    "  --requests FILE  append one JSON object per request to FILE (created with\n"
    "                 mode 0600): what it got, and why it failed when it did\n"
    "  --php-workers N  keep N php-cgi processes for PHP requests (0: one per request)\n"
    "  --php-fastcgi ADDRESS  send PHP requests to the FastCGI server at\n"
    "                 unix:PATH or HOST:PORT (a php-fpm pool, for instance)\n"
    "  --no-log       log nothing, neither to standard output nor to the log file\n"
    "                 (for load measurements; a missing root then shows only in\n"
    "                 the exit status)\n"
    "  --help         show this text\n"
    "Relative paths are taken against the folder the program was started in.\n"
    "Logs to standard output and to logs/server.log (below).\n"
    "SIGINT or SIGTERM stops the server.\n\n";

struct TOptions {
    std::string ConfigPath;
    bool HasPort = false;
    std::string PortText;
    bool HasRoot = false;
    std::string Root;
    bool HasPHPWorkers = false;
    int PHPWorkers = 0;
    bool HasPHPFastCGI = false;
    std::string PHPFastCGI;
    bool Help = false;
    bool NoLog = false;
    std::string RequestsPath;
};

bool IsPortText(const std::string& text) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return std::stoi(text) <= 65535;
}

// Accepts "--name value" and "--name=value". False with a message on a fault.
bool ParseOptions(int argc, char** argv, TOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.Help = true;
            continue;
        }
        if (arg == "--no-log") {
            options.NoLog = true;
            continue;
        }
        std::string value;
        bool hasValue = false;
        if (const std::size_t eq = arg.find('=');
            arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        if (arg != "--config" && arg != "--port" && arg != "--root" && arg != "--requests" &&
            arg != "--php-workers" && arg != "--php-fastcgi") {
            error = "unknown option " + std::string(argv[i]);
            return false;
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        if (arg == "--config") {
            options.ConfigPath = value;
        } else if (arg == "--requests") {
            if (value.empty()) {
                error = "--requests needs a file";
                return false;
            }
            options.RequestsPath = value;
        } else if (arg == "--port") {
            if (!IsPortText(value)) {
                error = "--port needs a number from 0 to 65535, not \"" + value + "\"";
                return false;
            }
            options.HasPort = true;
            options.PortText = value;
        } else if (arg == "--php-workers") {
            if (value.empty() || value.size() > 4 ||
                value.find_first_not_of("0123456789") != std::string::npos) {
                error = "--php-workers needs a number from 0 to 9999, not \"" + value + "\"";
                return false;
            }
            options.HasPHPWorkers = true;
            options.PHPWorkers = std::stoi(value);
        } else if (arg == "--php-fastcgi") {
            options.HasPHPFastCGI = true;
            options.PHPFastCGI = value;
        } else {
            if (value.empty()) {
                error = "--root needs a folder";
                return false;
            }
            options.HasRoot = true;
            options.Root = value;
        }
    }
    return true;
}

// Prints every log line at once; the session list has no viewer here.
class TPrintingSink : public TServerLogSink {
  public:
    void LogLineAdded(const std::string& line) override {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    // Each line is on standard output before its caller returns, as above.
    void LogLinesAdded(const std::vector<std::string>& lines) override {
        for (const std::string& line : lines) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
        }
        std::fflush(stdout);
    }
    void SessionLineAdded(const std::string&) override {}
    void SessionLineRemoved(const std::string&) override {}
    void SessionLinesCleared() override {}
};

// Only the log file's own failure gets past the controller's log lines.
void ReportFailure(TServerController& controller, const Exception& e) {
    if (dynamic_cast<const EInOutError*>(&e) != nullptr)
        std::fprintf(stderr, "veskara-server: cannot write the log file %s: %s\n",
                     ExpandFileName(controller.Log().LogFilePath()).c_str(), e.Message().c_str());
    else
        std::fprintf(stderr, "veskara-server: %s: %s\n", e.ClassName(), e.Message().c_str());
}

// Lines from threads that may outlive the controller (the requests file's
// writer): they reach its log only while it is there.
class TLogRelay {
  public:
    void Attach(TServerLog* log) {
        std::lock_guard guard(FLock);
        FLog = log;
    }
    void Say(const std::string& line) {
        std::lock_guard guard(FLock);
        if (FLog == nullptr) return;
        try {
            FLog->LogMessage(line);
        } catch (const Exception&) {
            // The log's own failure is reported where the log is written.
        }
    }

  private:
    std::mutex FLock;
    TServerLog* FLog = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    TOptions options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "veskara-server: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    const TProgramFolders folders = LocateProgramFolders();
    if (options.Help) {
        std::fputs(kUsage, stdout);
        std::fputs(ProgramFoldersHelp(folders).c_str(), stdout);
        return 0;
    }
    // Taken against the folder the user started the program in, before an
    // installed program moves to its own working folder.
    if (!options.ConfigPath.empty()) options.ConfigPath = ExpandFileName(options.ConfigPath);
    if (options.HasRoot) options.Root = ExpandFileName(options.Root);
    // A settings file named on the command line must be there: falling back to
    // the defaults would hide a typing error.
    if (!options.ConfigPath.empty() && !FileExists(options.ConfigPath)) {
        std::fprintf(stderr, "veskara-server: cannot read the settings file %s: %s\n",
                     ExpandFileName(options.ConfigPath).c_str(), std::strerror(ENOENT));
        return 1;
    }

    if (const std::string failure = PrepareProgramFolders(folders); !failure.empty()) {
        std::fprintf(stderr, "veskara-server: %s\n", failure.c_str());
        return 1;
    }

    std::setlocale(LC_TIME, "");
    // The connection cap follows the open-file limit: as high as allowed.
    platform::RaiseOpenFileLimit();

    // Blocked before any thread starts, so every thread inherits the mask and
    // only the sigwait below ever takes these signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    TPrintingSink sink;
    TLogRelay relay;
    // Made before the controller, so it outlives every request thread that writes to it.
    std::unique_ptr<TRequestLogFile> requestsFile;
    TServerController controller(folders.DataFolder);
    relay.Attach(&controller.Log());
    struct TDetach {
        TLogRelay& Relay;
        ~TDetach() { Relay.Attach(nullptr); }
    } detach{relay};
    controller.Log().SetSink(&sink);
    controller.ConfigPath = options.ConfigPath;
    if (controller.ConfigPath.empty() && folders.Installed)
        controller.ConfigPath = ServerConfigPath(folders.ConfigFolder);

    // Requests are recorded here only for the file that asks for them.
    controller.SetRecordingRequests(!options.RequestsPath.empty());
    if (!options.RequestsPath.empty()) {
        try {
            requestsFile = std::make_unique<TRequestLogFile>(options.RequestsPath);
        } catch (const Exception& e) {
            std::fprintf(stderr, "veskara-server: %s\n", e.Message().c_str());
            return 1;
        }
        requestsFile->OnWriteError = [path = options.RequestsPath](int err) {
            std::fprintf(stderr, "veskara-server: cannot write the requests file %s: %s\n",
                         ExpandFileName(path).c_str(), std::strerror(err));
        };
        requestsFile->OnNearlyFull = [&relay,
                                      path = options.RequestsPath](const std::string& text) {
            relay.Say("The file system of the requests file " + ExpandFileName(path) +
                      " is nearly full: " + text);
        };
        TRequestLogFile* file = requestsFile.get();
        controller.Requests().OnAdded = [file](const TRequestRecordRing::TRecordPtr& record) {
            file->Add(record);
        };
    }

    const TServerShowValues shown = controller.FormShow();
    if (options.HasPHPWorkers) controller.RunSettings().PHPWorkers = options.PHPWorkers;
    if (options.HasPHPFastCGI) controller.RunSettings().PHPFastCGI = options.PHPFastCGI;
    TActivationInput input;
    input.PortText = options.HasPort ? options.PortText : shown.PortText;
    input.RootText = options.HasRoot ? options.Root : shown.RootText;
    input.RequireAuthentication = shown.RequireAuthentication;
    input.EnableLog = !options.NoLog;
    // On from the start, so that a root that is not there is reported too.
    controller.Log().LogEnabled = input.EnableLog;

    try {
        if (!controller.acActivateExecute(true, input)) return 1;
    } catch (const Exception& e) {
        ReportFailure(controller, e);
        return 1;
    }

    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {
    }

    try {
        controller.acActivateExecute(false, input);
    } catch (const Exception& e) {
        ReportFailure(controller, e);
        return 1;
    }
    controller.Log().SetSink(nullptr);
    return 0;
}
