#include "live_server.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "server/site_list.h"

TempFolder::TempFolder() {
    char pattern[] = "/tmp/veskara-dispatch-XXXXXX";
    const char* made = mkdtemp(pattern);
    FPath = made ? made : "";
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, ignored);
}

std::string TempFolder::Write(const std::string& relative, const std::string& bytes,
                              bool executable) const {
    const std::filesystem::path path = std::filesystem::path(FPath) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    if (executable) ::chmod(path.c_str(), 0755);
    return path.string();
}

void RecordingSink::LogLineAdded(const std::string& line) {
    std::lock_guard lock(FLock);
    FLines.push_back(line);
}

std::vector<std::string> RecordingSink::Lines() const {
    std::lock_guard lock(FLock);
    return FLines;
}

LiveServer::LiveServer(const std::string& webRoot, const std::string& logFolder)
    : Server(std::make_shared<TIdHTTPServer>()), Dispatcher(*Server, Active, Log, Runner) {
    Server->Bindings.Add("127.0.0.1", 0);
    Server->ServerSoftware = "Zelmar 1.03 beta";
    Settings.Root = webRoot;
    Settings.PHPExePath = "/usr/bin/php-cgi";
    Active.EnsureMimeTable();
    Log.SetLogFilePath(logFolder + "/server.log");
    Log.SetSink(&Sink);
    Log.LogEnabled = true;
    Runner.ChangeSettings([this](TCGIRunnerSettings& s) {
        s.SpoolBudget = Server->SpoolBudget();
        s.ServerSoftware = Server->ServerSoftware;
        s.ServerAdmin = "admin@example.test";
        s.TimeOutMsg = "<html><body><h1><center>Process is terminated.</body></html>\r\n";
    });
    Dispatcher.Connect();
}

LiveServer::~LiveServer() {
    Server->SetActive(false);
    Log.SetSink(nullptr);
}

void LiveServer::Start() {
    Active.Replace(std::make_shared<const TServerSettings>(Settings));
    // As the controller does at each activation.
    Server->OtherMethodsToHandler = ApplicationModeAnywhere(Settings, *Active.Sites());
    Server->SetActive(true);
}

int LiveServer::Port() const {
    return Server->Bindings[0].Port;
}

void UseApplicationMode(TServerSettings& settings) {
    settings.Application = true;
    for (const TSettingKey& key : ServerSettingKeys())
        if (key.ModeValue != nullptr) SetSettingText(key, key.ModeValue(), settings);
}

HttpAnswer ParseAnswer(const std::string& raw) {
    HttpAnswer answer;
    const std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) {
        answer.Head = raw;
        return answer;
    }
    answer.Head = raw.substr(0, end + 2);
    answer.Body = raw.substr(end + 4);
    if (raw.rfind("HTTP/1.1 ", 0) == 0) answer.Status = std::atoi(raw.c_str() + 9);
    return answer;
}

std::string HeaderValue(const HttpAnswer& answer, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const std::size_t at = answer.Head.find(key);
    if (at == std::string::npos) return "";
    const std::size_t start = at + key.size();
    return answer.Head.substr(start, answer.Head.find("\r\n", start) - start);
}

std::string ProbePath() {
    return VESKARA_BINARY_DIR "/tests/probe.exe";
}
