#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What an interpreter was built to read, asked of it with no php.ini at all.
struct TPhpBuild {
    std::string ScanFolder;       // PHP_CONFIG_FILE_SCAN_DIR; empty: none
    std::string ExtensionFolder;  // PHP_EXTENSION_DIR
    std::string Problem;          // why the interpreter could not say; empty when it did
};
TPhpBuild AskPhpBuild(const std::string& phpCgi, int timeOutMs);
// The build's xdebug.so, or "" when php-xdebug is not installed for it.
std::string XdebugExtensionOf(const TPhpBuild& build);

// A scanned file that loads Xdebug, by its name ("20-xdebug.ini", as Debian's
// php-xdebug links it into every PHP's scan folder).
bool IsXdebugIni(const std::string& name);

// The scan folders every php-cgi the server starts reads in place of its own:
// a private mirror of each (links to its ".ini" files) without the one that
// loads Xdebug. Debian enables Xdebug for every PHP once php-xdebug is
// installed, and loaded it slows every request, debugged or not.
//
// A mirror follows its folder: each use looks at the folder's stamp and
// brings the links up to date when files came or went. A link follows its
// file's content by itself. Any thread may call every member.
class TPhpScanFolder {
  public:
    // base holds the mirrors (made 0700). userScanDir is PHP_INI_SCAN_DIR as
    // the server's own environment has it: its folders are mirrored in its
    // order, an empty entry standing for the interpreter's own folder, as PHP
    // reads it; unset, the interpreter's own folder alone.
    TPhpScanFolder(std::string base, std::optional<std::string> userScanDir, int timeOutMs = 5000);

    // PHP_INI_SCAN_DIR for a php-cgi of this interpreter; unset when no
    // mirror could be made (the php-cgi then reads its own folder, Xdebug
    // and all, and Problem says why).
    std::optional<std::string> ScanDirFor(const std::string& phpCgi);
    // The file a path in a mirror stands for; any other path as it is.
    std::string SourceOf(const std::string& scanned) const;
    // The interpreter's xdebug.so, or "" when php-xdebug is not installed for it.
    std::string XdebugExtensionFor(const std::string& phpCgi);
    // The folders mirrored for this interpreter, in PHP's reading order.
    std::vector<std::string> SourceFoldersFor(const std::string& phpCgi);

    std::string Problem() const;
    // The problem once, the first time it is asked after it arose, for a
    // log that must not repeat it for every request; "" otherwise.
    std::string ProblemToTell();
    const std::string& Base() const { return FBase; }

  private:
    struct TMirror {
        std::string Path;
        std::string SourceStamp;  // of the source folder when last brought up to date
    };
    // Guarded by FLock, as are the maps below.
    const TPhpBuild& BuildOf(const std::string& phpCgi);
    std::vector<std::string> SourcesOf(const TPhpBuild& build) const;
    bool Refresh(const std::string& source, TMirror& mirror);

    const std::string FBase;
    const std::optional<std::string> FUserScanDir;
    const int FTimeOutMs;

    mutable std::mutex FLock;
    std::map<std::string, TPhpBuild> FBuilds;  // per interpreter path
    std::map<std::string, TMirror> FMirrors;   // per source folder
    TPhpBuild FFailedBuild;
    std::string FProblem;
    std::string FTold;
};
