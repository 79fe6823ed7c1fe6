#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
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
    // The keys of the section's lines, as written, in file order.
    std::vector<std::string> KeyNames(std::string_view section) const;

  private:
    struct TEntry {
        std::string Section;
        std::string Key;
        std::string Value;
    };
    std::vector<TEntry> FEntries;
};

// Every setting of server.conf, as one value. The members' initial values are
// the defaults that need nothing from the machine; DefaultServerSettings adds
// the rest (port, root). A running server holds one of these that never
// changes; a change makes a new one.
struct TServerSettings {
    std::string PHPIniPath;                           // PHP_INI, handed to PHP as PHPRC
    std::string PHPExePath = "/usr/bin/php-cgi";      // PHP_EXE
    std::string ServerAdmin = "webmaster@localhost";  // SERVER_ADMIN
    int32_t Port = limits::DefaultHttpPort;           // PORT
    std::string Root;                                 // ROOT
    std::string RequiredUser = "admin";               // AUTH_USER
    std::string RequiredPassword;                     // AUTH_PASSWORD: the build's password
    bool RequireAuthentication = false;               // REQ_AUTH
    // PHP_WORKERS: php-cgi processes kept running for PHP requests; 0 starts
    // one per request.
    int32_t PHPWorkers = 0;
    // PHP_FASTCGI: "unix:PATH" or "HOST:PORT" of a FastCGI server that takes
    // the PHP requests instead; empty for none.
    std::string PHPFastCGI;

    // APPLICATION: what PHP applications expect of a web server; gives the
    // keys below their mode's values where the file names none.
    bool Application = false;
    // INDEX: folder index names, tried in order, separated by blanks.
    std::string Index = "index.html";
    // FALLBACK: the front controller for paths that name nothing; empty: none.
    std::string Fallback;
    // FOLDER_REDIRECT: a folder named without its "/" answers 301.
    bool FolderRedirect = false;
    // HIDE_PRIVATE: "." segments and folders an .htaccess denies are not served.
    bool HidePrivate = false;
    // MAIL_CATCH: PHP's mail() keeps its messages in the work folder's mail/
    // instead of handing them to the system's sendmail.
    bool MailCatch = false;
    // XDEBUG: PHP requests from this machine that carry an Xdebug trigger run
    // in a php-cgi of their own with Xdebug (Debian's php-xdebug); off, none.
    bool Xdebug = false;
    // XDEBUG_PORT: where the debugger client (the IDE) listens on this machine.
    int32_t XdebugPort = 9003;
    // SCRIPT_TIMEOUT: whole seconds a script may run.
    int32_t ScriptTimeout = 5;
    // SESSION_PAGE: the session page's path, without regard to case; a final
    // "*" makes it a prefix; empty turns the page off.
    std::string SessionPage = "/session*";
    // LISTEN: where the server listens (see listen_setting.h): all, all6,
    // local, or address literals.
    std::string Listen = "all";
    // KEEP_ALIVE: connections stay open between requests (HTTP/1.1 unless a
    // side says close, HTTP/1.0 when the client asks for keep-alive).
    bool KeepAlive = false;

    // HTTPS_PORT: a second port that speaks HTTPS with the server's own
    // certificate; 0 leaves HTTPS off. It may not be PORT.
    int32_t HttpsPort = 0;
    // SITES: a folder whose subfolders are served as NAME.localhost; empty: none.
    std::string Sites;

    bool operator==(const TServerSettings&) const = default;
};

// One key of server.conf: its field, its range, and how the dialog and the
// command line treat it. Adding a key is a field above and a row in
// ServerSettingKeys().
struct TSettingKey {
    using TField = std::variant<std::string TServerSettings::*, int32_t TServerSettings::*,
                                bool TServerSettings::*>;
    const char* Name;  // as the dialog writes it
    TField Field;
    // Numbers: the values the file, the dialog and the options accept.
    int32_t Min = 0;
    int32_t Max = 0;
    // Text: why a value cannot work, or "" when it can. nullptr: any text.
    std::string (*Check)(const std::string& value) = nullptr;
    // The application mode's value as written in the file; nullptr: none.
    std::string (*ModeValue)() = nullptr;
    // The file's first lines: written always, in this order. The others are
    // written only when they differ from what the file would give without them.
    bool AlwaysWritten = false;
    // No command-line option (a password does not belong in the process list).
    bool NoOption = false;
    // The dialog's row for the key: its label and the control's object name
    // (a box for a switch, else a text box). nullptr: no row of its own.
    const char* Label = nullptr;
    const char* Control = nullptr;

    bool IsText() const { return std::holds_alternative<std::string TServerSettings::*>(Field); }
    bool IsNumber() const { return std::holds_alternative<int32_t TServerSettings::*>(Field); }
    bool IsSwitch() const { return std::holds_alternative<bool TServerSettings::*>(Field); }
    // The option of veskara-server: "--" and the name in lower case, "_" as "-".
    std::string OptionName() const;
    // The field's value in the file's form (numbers in decimal, switches 0 or 1).
    std::string Text(const TServerSettings& settings) const;
};

const std::vector<TSettingKey>& ServerSettingKeys();
// The row of that key name (letter case ignored), or nullptr.
const TSettingKey* FindSettingKey(std::string_view name);

// Why a value typed into the dialog or given as an option cannot work for
// that key, or "" when it can: numbers in decimal digits within their range,
// switches 0 or 1, text as its check says.
std::string SettingValueProblem(const TSettingKey& key, const std::string& value);

// Why a value the file holds for the key gives no value (no number, or one
// outside the key's range, so the reader takes the next source), or "".
std::string FileValueProblem(const TSettingKey& key, const std::string& value);

// Puts a value that SettingValueProblem accepts into the key's field; false,
// the field untouched, for any other.
bool SetSettingText(const TSettingKey& key, const std::string& value, TServerSettings& settings);

// What the file gives for the key when it has no line for it: the mode's
// value with the application mode on, else the default (in the file's form).
std::string ImpliedValue(const TSettingKey& key, bool application);

// Values that win over the file: the options veskara-server was given, each
// checked already.
struct TSettingOverride {
    const TSettingKey* Key = nullptr;
    std::string Value;
};
using TSettingOverrides = std::vector<TSettingOverride>;

// The checks behind the text keys, for the dialog and the options.
// "unix:" and an absolute path, or HOST:PORT with an IPv6 host in brackets.
std::string FastCGIAddressProblem(const std::string& value);
// Empty (".php" is then served as a file), or an executable file.
std::string InterpreterProblem(const std::string& value);
// A folder that exists.
std::string RootFolderProblem(const std::string& value);
// Empty, or a folder that exists.
std::string SitesFolderProblem(const std::string& value);
// all, all6, local, or IPv4 and IPv6 literals.
std::string ListenProblem(const std::string& value);

// The port the readers take when server.conf gives none (no file, no PORT,
// an empty or unreadable value): 80 where this process may bind it, 8080
// otherwise, so that a normal user's first activation works.
int32_t DefaultServerPort(bool mayBindHttpPort);
// The same with the system's answer (a test of the process's rights, not a
// trial bind).
int32_t DefaultServerPort();
// The application mode's worker count: one per processor, at most 8.
int32_t ApplicationModeWorkers();

// folder + "/" + name, without doubling a trailing "/"; name alone for "".
std::string PathInFolder(const std::string& folder, const std::string& name);
std::string ServerConfigPath(const std::string& programFolder);
// The program's "www" folder: the default web root.
std::string DefaultWebRoot(const std::string& programFolder);
// Every default, for a missing file.
TServerSettings DefaultServerSettings(const std::string& programFolder);
// The same, but for the address the dialog has always offered a file without
// one; the server window and the runner fall back to the webmaster's.
TServerSettings DefaultDialogSettings(const std::string& programFolder);

// Who reads: the two readers differ in one rule. The server window takes a
// root that does not exist as the program's "www" (and expands one that
// does); the dialog shows the root as written.
enum class TSettingsReader { ServerWindow, Dialog };

// The file's settings. For each key: an override wins, then the key (when it
// gives a value in range), then the application mode's value when the mode is
// on, then the default.
TServerSettings ReadServerSettings(const TConfigIni& ini, const std::string& programFolder,
                                   TSettingsReader reader, const TSettingOverrides& overrides = {});
// The same for a file given by path; a missing or unreadable file gives the
// defaults (and the overrides).
TServerSettings ReadServerSettingsFile(const std::string& path, const std::string& programFolder,
                                       TSettingsReader reader,
                                       const TSettingOverrides& overrides = {});

// The file's text after a save of these settings over oldText (the file as it
// was, "" for none). A file that holds nothing but the section line and the
// always-written keys is written anew in their order, each line ending CR LF;
// in any other file every other line (other keys, sections, comments) stays
// where it stands, each key's first line takes its new value, and a key not
// yet there is added at the end of the CONFIG section. Keys in leftOut get no
// line (the dialog's authentication list with no entry selected).
std::string ServerConfigText(const TServerSettings& settings, std::string_view oldText,
                             const std::vector<std::string>& leftOut = {});
// Replaces the file atomically with mode 0600, keeping its other lines. A
// failure raises EInOutError with the mapped text and leaves the old file as
// it was.
void WriteServerConfigFile(const std::string& path, const TServerSettings& settings,
                           const std::vector<std::string>& leftOut = {});
