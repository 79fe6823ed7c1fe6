#include "cgi/php_facts.h"

#include "cgi/cgi_output.h"
#include "cgi/cgi_process.h"
#include "cgi/fastcgi_backend.h"
#include "cgi/php_scan_folder.h"
#include "engine/platform/file_system.h"
#include "engine/platform/file_watch.h"
#include "engine/platform/private_folder.h"
#include "engine/strings.h"

namespace {

constexpr const char* kMarker = "veskara-php-facts";

// One fact a line, lists joined by commas, after a marker line that tells
// the answer from a page some other script gave.
const char* const kProbeScript =
    "<?php echo \"veskara-php-facts\\n\", PHP_VERSION, \"\\n\", PHP_BINARY, \"\\n\", "
    "(string)php_ini_loaded_file(), \"\\n\", str_replace(\"\\n\", \"\", "
    "(string)php_ini_scanned_files()), \"\\n\", implode(\",\", get_loaded_extensions()), "
    "\"\\n\";";

std::vector<std::string> CommaList(const std::string& text) {
    std::vector<std::string> items;
    std::string piece;
    for (char c : text + ",") {
        if (c != ',') {
            piece.push_back(c);
            continue;
        }
        piece = Trim(piece);
        if (!piece.empty()) items.push_back(piece);
        piece.clear();
    }
    return items;
}

// The probe's answer, or the facts "unknown" with why.
TPhpFacts ParseAnswer(const std::string& binary, const std::string& body,
                      const std::string& failure) {
    TPhpFacts facts;
    facts.Binary = binary;
    std::vector<std::string> lines;
    std::string line;
    for (char c : body) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line.push_back(c);
        }
    }
    if (!failure.empty() || lines.size() < 6 || lines[0] != kMarker) {
        facts.Unknown = failure.empty() ? "the probe script gave no answer" : failure;
        return facts;
    }
    facts.Version = lines[1];
    // PHP names the file it runs from, past any link (Debian's alternatives),
    // which is what tells two machines' PHP apart.
    if (!lines[2].empty()) facts.Binary = lines[2];
    facts.Ini = lines[3];
    facts.ScannedFiles = CommaList(lines[4]);
    facts.Extensions = CommaList(lines[5]);
    return facts;
}

// A folder and script that live only for one probe.
struct TProbeScript {
    std::string Folder, Path, Error;
    explicit TProbeScript(bool everyoneReads) {
        Folder = MakePrivateFolder("", "veskara-probe-", Error);
        if (Folder.empty()) return;
        Path = Folder + "/probe.php";
        try {
            ReplaceFile(Path, kProbeScript);
            if (everyoneReads) {
                OpenForReading(Folder, true);
                OpenForReading(Path, false);
            }
        } catch (const std::exception& e) {
            Error = e.what();
            Path.clear();
        }
    }
    ~TProbeScript() {
        if (!Path.empty()) RemoveFileIfThere(Path);
        if (!Folder.empty()) RemoveFolderIfEmpty(Folder);
    }
    std::vector<std::string> Environment() const {
        return {"GATEWAY_INTERFACE=CGI/1.1",
                "SERVER_PROTOCOL=HTTP/1.1",
                "REQUEST_METHOD=GET",
                "SCRIPT_FILENAME=" + Path,
                "SCRIPT_NAME=/probe.php",
                "REQUEST_URI=/probe.php",
                "QUERY_STRING=",
                "REDIRECT_STATUS=200"};
    }
};

std::string StampText(const std::string& path) {
    if (path.empty()) return "-";
    const TFileStamp s = StampFile(path);
    if (!s.Found) return "none";
    return std::to_string(s.Inode) + ":" + std::to_string(s.Size) + ":" +
           std::to_string(s.ModifiedNs);
}

}  // namespace

TPhpFacts ProbePhpCgi(const std::string& phpCgi, const std::string& phpIniPath, int timeOutMs,
                      TPhpScanFolder* scanFolder) {
    TProbeScript script(false);
    if (script.Path.empty()) return ParseAnswer(phpCgi, "", "no probe script: " + script.Error);
    TCGIProcessRequest request;
    request.Program = phpCgi;
    request.Environment = script.Environment();
    if (!phpIniPath.empty()) request.Environment.push_back("PHPRC=" + phpIniPath);
    if (scanFolder)
        if (auto scanDir = scanFolder->ScanDirFor(phpCgi))
            request.Environment.push_back("PHP_INI_SCAN_DIR=" + *scanDir);
    request.TimeOutMs = timeOutMs;
    request.OutputGraceMs = timeOutMs;
    TCGIProcessResult result = RunCGIProcess(request);
    if (result.Outcome != TCGIProcessOutcome::Finished)
        return ParseAnswer(phpCgi, "",
                           result.Outcome == TCGIProcessOutcome::TimedOut
                               ? "the interpreter did not answer in time"
                               : "the interpreter could not be started");
    TPhpFacts facts = ParseAnswer(phpCgi, SplitCGIOutput(std::move(result.Output)).Body, "");
    if (scanFolder)
        for (std::string& file : facts.ScannedFiles) file = scanFolder->SourceOf(file);
    return facts;
}

TPhpFacts ProbeFastCGI(TFastCGIBackend& backend, const std::string& describe, int timeOutMs) {
    TProbeScript script(true);
    if (script.Path.empty()) return ParseAnswer("", "", "no probe script: " + script.Error);
    TFastCGIRequest request;
    request.Environment = script.Environment();
    request.TimeOutMs = timeOutMs;
    TFastCGIResult result = backend.Run(request);
    if (result.Outcome != TFastCGIOutcome::Finished)
        return ParseAnswer("", "", describe + " did not answer the probe: " + result.Reason);
    TPhpFacts facts = ParseAnswer("", SplitCGIOutput(std::move(result.Output)).Body, "");
    // Most often a server that cannot see the probe's folder (a private /tmp).
    if (!facts.Unknown.empty())
        facts.Unknown = describe + " could not run a probe script at " + script.Path;
    return facts;
}

TPhpFactsBoard::~TPhpFactsBoard() {
    Wait();
}

void TPhpFactsBoard::Wait() {
    std::thread probe;
    {
        std::lock_guard lock(FLock);
        probe = std::move(FProbe);
    }
    if (probe.joinable()) probe.join();
}

std::shared_ptr<const TPhpFacts> TPhpFactsBoard::Current() const {
    std::lock_guard lock(FLock);
    return FCurrent;
}

void TPhpFactsBoard::Publish(std::shared_ptr<const TPhpFacts> facts) {
    std::lock_guard lock(FLock);
    FCurrent = std::move(facts);
}

void TPhpFactsBoard::Refresh(const std::string& phpCgi, const std::string& phpIniPath,
                             std::shared_ptr<TPhpScanFolder> scanFolder) {
    Wait();
    const std::string key = "cgi\n" + phpCgi + "\n" + phpIniPath + "\n" +
                            (scanFolder ? scanFolder->Base() : std::string());
    {
        std::lock_guard lock(FLock);
        if (key == FKey && !FCurrent->Pending &&
            FIniSeen == StampText(FCurrent->Ini) + "|" + StampText(phpIniPath))
            return;
        auto pending = std::make_shared<TPhpFacts>();
        pending->Binary = phpCgi;
        pending->Pending = true;
        FCurrent = pending;
        FKey = key;
    }
    const int timeOut = TimeOutMs;
    std::lock_guard lock(FLock);
    FProbe = std::thread([this, phpCgi, phpIniPath, timeOut, scanFolder] {
        auto facts =
            std::make_shared<TPhpFacts>(ProbePhpCgi(phpCgi, phpIniPath, timeOut, scanFolder.get()));
        const std::string seen = StampText(facts->Ini) + "|" + StampText(phpIniPath);
        std::lock_guard lock(FLock);
        FCurrent = std::move(facts);
        FIniSeen = seen;
    });
}

void TPhpFactsBoard::RefreshFastCGI(std::shared_ptr<TFastCGIBackend> backend,
                                    const std::string& describe) {
    Wait();
    {
        std::lock_guard lock(FLock);
        auto pending = std::make_shared<TPhpFacts>();
        pending->Pending = true;
        FCurrent = pending;
        // Another server may answer at the same address next time.
        FKey.clear();
    }
    const int timeOut = TimeOutMs;
    std::lock_guard lock(FLock);
    FProbe = std::thread([this, backend, describe, timeOut] {
        Publish(std::make_shared<TPhpFacts>(ProbeFastCGI(*backend, describe, timeOut)));
    });
}

std::string PhpFactsText(const TPhpFacts& facts) {
    std::string text;
    if (facts.Pending) return "Asking " + facts.Binary + " which PHP it is...\n";
    if (facts.Binary.empty() && facts.Unknown.empty() && facts.Version.empty())
        return "No PHP has been asked yet: start the server.\n";
    text += "Interpreter: " + (facts.Binary.empty() ? std::string("unknown") : facts.Binary) + "\n";
    if (!facts.Unknown.empty()) return text + "Version: unknown (" + facts.Unknown + ")\n";
    text += "Version: " + facts.Version + "\n";
    text += "php.ini: " + (facts.Ini.empty() ? std::string("(none loaded)") : facts.Ini) + "\n";
    text += "Scanned files:";
    if (facts.ScannedFiles.empty()) text += " (none)";
    text += "\n";
    for (const std::string& f : facts.ScannedFiles) text += "  " + f + "\n";
    text += "Extensions (" + std::to_string(facts.Extensions.size()) + "):\n";
    for (const std::string& e : facts.Extensions) text += "  " + e + "\n";
    return text;
}
