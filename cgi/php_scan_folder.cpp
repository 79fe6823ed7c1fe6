#include "cgi/php_scan_folder.h"

#include <algorithm>
#include <cctype>

#include "cgi/cgi_process.h"
#include "engine/platform/file_links.h"
#include "engine/platform/file_system.h"
#include "engine/platform/file_watch.h"
#include "engine/platform/private_folder.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line.push_back(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// A stable name for a source folder's mirror: its last part, readable, and a
// hash of the whole path, so that two folders named alike never share one.
std::string MirrorName(const std::string& source) {
    uint64_t hash = 1469598103934665603ULL;
    for (unsigned char c : source) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    std::string tail = ExtractFileName(source);
    for (char& c : tail)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (int i = 60; i >= 0; i -= 4) hex.push_back(digits[(hash >> i) & 15]);
    return (tail.empty() ? std::string("root") : tail) + "-" + hex;
}

std::string FolderStamp(const std::string& folder) {
    const TFileStamp s = StampFile(folder);
    if (!s.Found) return "none";
    return std::to_string(s.Device) + ":" + std::to_string(s.Inode) + ":" +
           std::to_string(s.ModifiedNs) + ":" + std::to_string(s.ChangedNs);
}

}  // namespace

TPhpBuild AskPhpBuild(const std::string& phpCgi, int timeOutMs) {
    TPhpBuild build;
    TCGIProcessRequest request;
    request.Program = phpCgi;
    // No php.ini and no scan folder: nothing the answer depends on is loaded,
    // Xdebug least of all. Without a request method php-cgi runs the script
    // it reads from its input.
    request.Arguments = {"-n", "-q"};
    request.Input =
        "<?php echo \"veskara-php-build\\n\", PHP_CONFIG_FILE_SCAN_DIR, \"\\n\", "
        "PHP_EXTENSION_DIR, \"\\n\";";
    request.TimeOutMs = timeOutMs;
    request.OutputGraceMs = timeOutMs;
    const TCGIProcessResult result = RunCGIProcess(request);
    if (result.Outcome != TCGIProcessOutcome::Finished) {
        build.Problem = phpCgi + (result.Outcome == TCGIProcessOutcome::TimedOut
                                      ? " did not say its scan folder in time"
                                      : " could not be started to ask its scan folder");
        return build;
    }
    const std::vector<std::string> lines = Lines(result.Output);
    const auto marker = std::find(lines.begin(), lines.end(), "veskara-php-build");
    if (marker == lines.end() || lines.end() - marker < 3) {
        build.Problem = phpCgi + " did not say its scan folder";
        return build;
    }
    build.ScanFolder = *(marker + 1);
    build.ExtensionFolder = *(marker + 2);
    return build;
}

std::string XdebugExtensionOf(const TPhpBuild& build) {
    if (build.ExtensionFolder.empty()) return "";
    const std::string path = build.ExtensionFolder + "/xdebug.so";
    return FileExists(path) ? path : "";
}

bool IsXdebugIni(const std::string& name) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string tail = "xdebug.ini";
    return lower.size() >= tail.size() &&
           lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
}

TPhpScanFolder::TPhpScanFolder(std::string base, std::optional<std::string> userScanDir,
                               int timeOutMs)
    : FBase(std::move(base)), FUserScanDir(std::move(userScanDir)), FTimeOutMs(timeOutMs) {}

const TPhpBuild& TPhpScanFolder::BuildOf(const std::string& phpCgi) {
    auto found = FBuilds.find(phpCgi);
    if (found != FBuilds.end()) return found->second;
    TPhpBuild build = AskPhpBuild(phpCgi, FTimeOutMs);
    // A failure is asked again next time: the interpreter may be installed by then.
    if (!build.Problem.empty()) {
        FFailedBuild = std::move(build);
        return FFailedBuild;
    }
    return FBuilds.emplace(phpCgi, std::move(build)).first->second;
}

std::vector<std::string> TPhpScanFolder::SourcesOf(const TPhpBuild& build) const {
    std::vector<std::string> sources;
    if (!FUserScanDir) {
        if (!build.ScanFolder.empty()) sources.push_back(build.ScanFolder);
        return sources;
    }
    // PHP's own reading: entries separated by ":", an empty one standing for
    // the built-in folder.
    std::string entry;
    for (char c : *FUserScanDir + ":") {
        if (c != ':') {
            entry.push_back(c);
            continue;
        }
        const std::string folder = entry.empty() ? build.ScanFolder : entry;
        if (!folder.empty()) sources.push_back(folder);
        entry.clear();
    }
    return sources;
}

bool TPhpScanFolder::Refresh(const std::string& source, TMirror& mirror) {
    const std::string stamp = FolderStamp(source);
    if (stamp == mirror.SourceStamp && DirectoryExists(mirror.Path)) return true;
    if (std::string problem = MakeOwnFolder(mirror.Path); !problem.empty()) {
        FProblem = problem;
        return false;
    }
    std::vector<std::string> wanted;
    for (const std::string& name : FolderEntries(source, ".ini"))
        if (!IsXdebugIni(name)) wanted.push_back(name);
    // New links first, then the gone ones: a php-cgi starting meanwhile
    // reads a file twice at worst, never misses one that stays.
    for (const std::string& name : wanted)
        if (!MakeLink(source + "/" + name, mirror.Path + "/" + name)) {
            FProblem = "cannot link " + source + "/" + name + " into " + mirror.Path;
            return false;
        }
    for (const std::string& name : FolderEntries(mirror.Path, ""))
        if (name != "." && name != ".." &&
            std::find(wanted.begin(), wanted.end(), name) == wanted.end())
            RemoveFileIfThere(mirror.Path + "/" + name);
    mirror.SourceStamp = stamp;
    return true;
}

std::optional<std::string> TPhpScanFolder::ScanDirFor(const std::string& phpCgi) {
    std::lock_guard lock(FLock);
    // The server's own choice of no scanning at all stands as it is.
    if (FUserScanDir && FUserScanDir->empty()) return std::string();
    const TPhpBuild& build = BuildOf(phpCgi);
    if (!build.Problem.empty()) {
        FProblem = build.Problem;
        return std::nullopt;
    }
    std::string value;
    for (const std::string& source : SourcesOf(build)) {
        TMirror& mirror = FMirrors[source];
        if (mirror.Path.empty()) mirror.Path = FBase + "/" + MirrorName(source);
        if (!Refresh(source, mirror)) return std::nullopt;
        value += (value.empty() ? "" : ":") + mirror.Path;
    }
    // PHP reads an empty value as no scan folder, as the build had none.
    return value;
}

std::string TPhpScanFolder::SourceOf(const std::string& scanned) const {
    if (FBase.empty() || scanned.compare(0, FBase.size() + 1, FBase + "/") != 0) return scanned;
    const std::string target = LinkTarget(scanned);
    return target.empty() ? scanned : target;
}

std::string TPhpScanFolder::XdebugExtensionFor(const std::string& phpCgi) {
    std::lock_guard lock(FLock);
    return XdebugExtensionOf(BuildOf(phpCgi));
}

std::vector<std::string> TPhpScanFolder::SourceFoldersFor(const std::string& phpCgi) {
    std::lock_guard lock(FLock);
    return SourcesOf(BuildOf(phpCgi));
}

std::string TPhpScanFolder::Problem() const {
    std::lock_guard lock(FLock);
    return FProblem;
}

std::string TPhpScanFolder::ProblemToTell() {
    std::lock_guard lock(FLock);
    if (FProblem.empty() || FProblem == FTold) return "";
    FTold = FProblem;
    return FProblem;
}
