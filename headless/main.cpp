// veskara-server: the server window's controller without a window. Log lines
// go to standard output and to logs/server.log below the working folder (an
// installed program's state folder, else the folder it was started in), a
// folder it makes when it is missing, or to the file --log names.

#include <pthread.h>
#include <atomic>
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
#include "engine/platform/user_folders.h"
#include "headless/request_log_file.h"
#include "server/program_folder.h"
#include "server/server_config.h"
#include "server/server_controller.h"

namespace {

// Only the user who runs the server reads what it logs.
constexpr unsigned kLogFolderMode = 0700;

constexpr const char* kUsage =
    "Usage: veskara-server [--config FILE] [--port N] [--root DIR] [--requests FILE]\n"
    "                      [--php-workers N] [--php-fastcgi ADDRESS] [--application]\n"
    "                      [--KEY VALUE ...]\n"
    "  --config FILE  settings file (default: server.conf, see below)\n"
    "  --port N       port to listen on (0 lets the system pick one); without it\n"
    "                 and without PORT in the settings: 80 where this user may\n"
    "                 bind it, else 8080\n"
    "  --root DIR     web root folder, taken as given\n"
    "  --log FILE     write the log to FILE instead of logs/server.log\n"
    "  --requests FILE  append one JSON object per request to FILE (created with\n"
    "                 mode 0600): what it got, and why it failed when it did\n"
    "  --php-workers N  keep N php-cgi processes for PHP requests, 0 to 256\n"
    "                 (0: one per request)\n"
    "  --php-fastcgi ADDRESS  send PHP requests to the FastCGI server at\n"
    "                 unix:PATH or HOST:PORT (a php-fpm pool, for instance)\n"
    "  --application  serve PHP applications as they expect (index.php, a front\n"
    "                 controller, 60 s scripts, the worker pool)\n"
    "  --script-timeout N  seconds a script may run, 1 to 3600\n"
    "  --listen WHERE  all (the default), all6 (IPv4 and IPv6), local (this\n"
    "                 machine only) or addresses separated by blanks or commas\n"
    "  --keep-alive   keep connections open between requests\n"
    "  --no-log       log nothing, neither to standard output nor to the log file\n"
    "                 (for load measurements; a missing root then shows only in\n"
    "                 the exit status)\n"
    "  --help         show this text\n"
    "Every key of the settings file is an option too, in lower case with \"-\" for\n"
    "\"_\" (--index, --fallback, --folder-redirect, ...); an option wins over its\n"
    "key. A switch takes --name, --name=1 or --name=0.\n"
    "Relative paths are taken against the folder the program was started in.\n"
    "Logs to standard output and to logs/server.log (below; the logs folder is\n"
    "made, mode 0700, when it is missing) or to the file --log names.\n"
    "SIGINT or SIGTERM stops the server.\n\n";

struct TOptions {
    std::string ConfigPath;
    TSettingOverrides Settings;
    bool Help = false;
    bool NoLog = false;
    std::string RequestsPath;
    std::string LogPath;
};

const TSettingKey* OptionKey(const std::string& option) {
    for (const TSettingKey& key : ServerSettingKeys())
        if (!key.NoOption && key.OptionName() == option) return &key;
    return nullptr;
}

// Accepts "--name value" and "--name=value"; a switch "--name", "--name=1" or
// "--name=0". False with a message on a fault.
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
        const TSettingKey* key = OptionKey(arg);
        if (key == nullptr && arg != "--config" && arg != "--requests" && arg != "--log") {
            error = "unknown option " + std::string(argv[i]);
            return false;
        }
        if (key != nullptr && key->IsSwitch() && !hasValue) {
            value = "1";
            hasValue = true;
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
        } else if (arg == "--log") {
            if (value.empty()) {
                error = "--log needs a file";
                return false;
            }
            options.LogPath = value;
        } else if (arg == "--requests") {
            if (value.empty()) {
                error = "--requests needs a file";
                return false;
            }
            options.RequestsPath = value;
        } else {
            if (std::string_view(key->Name) == "ROOT" && value.empty()) {
                error = "--root needs a folder";
                return false;
            }
            if (const std::string problem = SettingValueProblem(*key, value); !problem.empty()) {
                // A range reads as what the option needs; a text's check says what
                // is wrong with it.
                error = key->IsText() ? arg + " \"" + value + "\": " + problem
                                      : arg + " needs " + problem + ", not \"" + value + "\"";
                return false;
            }
            options.Settings.push_back({key, value});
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
    // Once per episode, so a full disk under a busy server is one line on the
    // terminal rather than one per request; the count comes when it ends.
    // Until the server serves, a failing log file ends the start and is
    // reported as that.
    void LogFileFailing(const TLogFileState& state) override {
        if (FFailingTold || !Serving) return;
        FFailingTold = true;
        std::fprintf(stderr, "veskara-server: %s\n", LogFileStateText(state).c_str());
    }
    void LogFileWorksAgain(const TLogFileState& ended) override {
        if (!FFailingTold) return;
        FFailingTold = false;
        std::fprintf(stderr, "veskara-server: %s\n", LogFileStateText(ended).c_str());
    }
    std::atomic<bool> Serving{false};

  private:
    // Under the log's lock, like every call of a sink.
    bool FFailingTold = false;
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
    if (!options.LogPath.empty()) options.LogPath = ExpandFileName(options.LogPath);
    for (TSettingOverride& o : options.Settings)
        if (std::string_view(o.Key->Name) == "ROOT") o.Value = ExpandFileName(o.Value);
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

    // Started from any folder, the server logs where it can and says where:
    // into the file named, or into logs/ below the working folder, made when
    // it is missing (the window never makes it; a user starting the program
    // here by hand asked for a server).
    std::string logFile = options.LogPath;
    if (!options.NoLog && logFile.empty()) {
        if (const int err = MakeFolders("logs", kLogFolderMode); err != 0) {
            std::fprintf(stderr, "veskara-server: cannot make the folder %s: %s\n",
                         ExpandFileName("logs").c_str(), std::strerror(err));
            return 1;
        }
        logFile = kDefaultLogFilePath;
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
    if (!options.LogPath.empty()) controller.Log().SetLogFilePath(options.LogPath);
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

    controller.Overrides = options.Settings;
    const TServerShowValues shown = controller.FormShow();
    TActivationInput input;
    input.PortText = shown.PortText;
    input.RootText = shown.RootText;
    input.RequireAuthentication = shown.RequireAuthentication;
    input.EnableLog = !options.NoLog;
    // On from the start, so that a root that is not there is reported too.
    controller.Log().LogEnabled = input.EnableLog;

    try {
        if (!controller.acActivateExecute(true, input)) return 1;
        if (input.EnableLog) controller.Log().LogMessage("Logging to " + ExpandFileName(logFile));
        sink.Serving = true;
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
