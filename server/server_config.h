#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/limits.h"

// server.conf: one INI-style file in the program's folder, section CONFIG.
// Every function takes the program's folder as a parameter so that tests and
// programs can point it anywhere.

inline constexpr const char* kServerConfigFileName = "server.conf";

// The INI reading rules: section and key names ignore letter case, blanks
// around names and values are dropped, a value keeps at most 2047 characters,
// and lines of other sections, unknown keys and comments are ignored.
class TConfigIni {
  public:
    TConfigIni() = default;
    explicit TConfigIni(std::string_view text) { SetText(text); }

    void SetText(std::string_view text);
    // Reads the file; a missing or unreadable file leaves the list empty.
    void LoadFromFile(const std::string& path);

    // A missing key gives the fallback; an empty value gives "".
    std::string ReadString(std::string_view section, std::string_view key,
                           const std::string& fallback) const;
    // Decimal with an optional sign, or hexadecimal after "0x"/"0X" when the
    // value is longer than two characters; anything else, an empty value
    // included, gives the fallback.
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const;
    // A number; any number but 0 is true.
    bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;

    // The value of the first line with that key, or false when it is absent.
    bool FindValue(std::string_view section, std::string_view key, std::string& value) const;

  private:
    struct TEntry {
        std::string Section;
        std::string Key;
        std::string Value;
    };
    std::vector<TEntry> FEntries;
};

// What the server window takes from the file.
struct TServerWindowConfig {
    std::string PHPIniPath;                  // PHP_INI, handed to PHP as PHPRC
    std::string PHPExePath;                  // PHP_EXE
    std::string ServerAdmin;                 // SERVER_ADMIN
    int32_t Port = limits::DefaultHttpPort;  // PORT
    std::string Root;                    // ROOT, or the program's "www" when that folder is missing
    std::string RequiredUser;            // AUTH_USER
    std::string RequiredPassword;        // AUTH_PASSWORD
    bool RequireAuthentication = false;  // REQ_AUTH
    // PHP_WORKERS: php-cgi processes kept running for PHP requests; 0 starts
    // one per request.
    int32_t PHPWorkers = 0;
    // PHP_FASTCGI: "unix:PATH" or "HOST:PORT" of a FastCGI server that takes
    // the PHP requests instead; empty for none.
    std::string PHPFastCGI;
};

// What the configuration dialog shows.
struct TDialogConfig {
    std::string PHPExePath;
    std::string ServerAdmin;
    int32_t Port = limits::DefaultHttpPort;
    std::string Root;  // shown as read, even when the folder does not exist
    std::string User;
    std::string Password;
    bool RequireAuthentication = false;
    int32_t PHPWorkers = 0;
    std::string PHPFastCGI;
};

// What the dialog's Save writes.
struct TConfigToWrite {
    // The dialog's PHP configuration folder; empty while it has never been
    // set, in which case the PHP_INI value of the existing file is kept.
    std::string PHPIniFolder;
    std::string PHPExePath;
    std::string ServerAdmin;
    std::string PortText;  // written as typed
    std::string Root;
    std::string User;
    std::string Password;
    // Selected entry of the authentication list: 0 "no", 1 "yes", -1 none
    // (then no REQ_AUTH line is written).
    int AuthenticationIndex = 0;
    // Written only when they say something other than the default (no pool,
    // no FastCGI server), so a file that does not use them stays as it was.
    std::string PHPWorkersText;  // as typed
    std::string PHPFastCGI;
};

// The port the readers take when server.conf gives none (no file, no PORT,
// an empty or unreadable value): 80 where this process may bind it, 8080
// otherwise, so that a normal user's first activation works.
int32_t DefaultServerPort(bool mayBindHttpPort);
// The same with the system's answer (a test of the process's rights, not a
// trial bind).
int32_t DefaultServerPort();

// folder + "/" + name, without doubling a trailing "/"; name alone for "".
std::string PathInFolder(const std::string& folder, const std::string& name);
std::string ServerConfigPath(const std::string& programFolder);
// The program's "www" folder: the default web root.
std::string DefaultWebRoot(const std::string& programFolder);
// The defaults of both readers for a missing file.
TServerWindowConfig DefaultServerWindowConfig(const std::string& programFolder);
TDialogConfig DefaultDialogConfig(const std::string& programFolder);

TServerWindowConfig ReadServerWindowConfig(const std::string& programFolder);
// The same reader for a file given by path; the root still falls back to the
// program's "www".
TServerWindowConfig ReadServerWindowConfigFile(const std::string& path,
                                               const std::string& programFolder);
// fileExists tells whether server.conf exists; when it does not, the dialog
// only sets its root box (to DefaultWebRoot) and keeps its other contents.
TDialogConfig ReadDialogConfig(const std::string& programFolder, bool& fileExists);
// The same reader for a file given by path; the root's default is still the
// program's "www".
TDialogConfig ReadDialogConfigFile(const std::string& path, const std::string& programFolder,
                                   bool& fileExists);

// The whole file anew, each line ending CR LF.
std::string ServerConfigText(const TConfigToWrite& config, const std::string& phpIni);
// Replaces server.conf atomically with mode 0600. A failure raises EInOutError
// with the mapped text and leaves the old file as it was.
void WriteServerConfig(const std::string& programFolder, const TConfigToWrite& config);
