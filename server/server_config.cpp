#include "server/server_config.h"

#include "cgi/fastcgi_connection.h"
#include "engine/base/exceptions.h"
#include "engine/platform/file_system.h"
#include "engine/platform/port_rights.h"
#include "engine/platform/process_limits.h"
#include "engine/strings.h"
#include "engine/text_list.h"
#include "server/listen_setting.h"
#include "server/server_limits.h"

#include <algorithm>
#include <cctype>

#ifndef VESKARA_DEFAULT_PASSWORD
#error "VESKARA_DEFAULT_PASSWORD must come from the build"
#endif

namespace {

constexpr const char* kSection = "CONFIG";
// The reader's buffer holds 2047 characters and the terminating NUL.
constexpr std::size_t kMaxValueLength = 2047;

// Decimal with an optional sign, or hexadecimal after a leading "0x"/"0X" when
// the text is longer than that. The shared reader also takes "$" and a sign
// before "0x", which these files never meant, so those are turned away first.
bool ParseConfigInteger(std::string_view text, int32_t& value) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (!hex && text.find_first_not_of("+-0123456789") != std::string_view::npos) return false;
    return TryStrToInt(text, value);
}

}  // namespace

void TConfigIni::SetText(std::string_view text) {
    FEntries.clear();
    TStringList lines;
    lines.SetText(text);
    std::string section;
    bool inSection = false;
    for (const std::string& raw : lines.Lines()) {
        std::string line = Trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            std::size_t close = line.find(']');
            section = Trim(std::string_view(line).substr(
                1, close == std::string::npos ? std::string::npos : close - 1));
            inSection = true;
            continue;
        }
        std::size_t eq = line.find('=');
        if (!inSection || eq == std::string::npos) continue;
        std::string key = Trim(std::string_view(line).substr(0, eq));
        if (key.empty()) continue;
        std::string value = Trim(std::string_view(line).substr(eq + 1));
        if (value.size() > kMaxValueLength) value.resize(kMaxValueLength);
        FEntries.push_back({section, std::move(key), std::move(value)});
    }
}

std::vector<std::string> TConfigIni::KeyNames(std::string_view section) const {
    std::vector<std::string> names;
    for (const TEntry& entry : FEntries)
        if (SameText(entry.Section, section)) names.push_back(entry.Key);
    return names;
}

void TConfigIni::LoadFromFile(const std::string& path) {
    FEntries.clear();
    std::string text;
    if (TryReadWholeFile(path, text)) SetText(text);
}

bool TConfigIni::FindValue(std::string_view section, std::string_view key,
                           std::string& value) const {
    for (const TEntry& e : FEntries) {
        if (SameText(e.Section, section) && SameText(e.Key, key)) {
            value = e.Value;
            return true;
        }
    }
    return false;
}

std::string TConfigIni::ReadString(std::string_view section, std::string_view key,
                                   const std::string& fallback) const {
    std::string value;
    return FindValue(section, key, value) ? value : fallback;
}

int32_t TConfigIni::ReadInteger(std::string_view section, std::string_view key,
                                int32_t fallback) const {
    std::string text;
    if (!FindValue(section, key, text)) return fallback;
    int32_t value;
    return ParseConfigInteger(text, value) ? value : fallback;
}

bool TConfigIni::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
    return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

std::string PathInFolder(const std::string& folder, const std::string& name) {
    // An empty folder is the working folder, not the file system's root.
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

int32_t DefaultServerPort(bool mayBindHttpPort) {
    return mayBindHttpPort ? limits::DefaultHttpPort : limits::UnprivilegedHttpPort;
}

int32_t DefaultServerPort() {
    return DefaultServerPort(MayBindPort(SystemPortBindRights(), limits::DefaultHttpPort));
}

int32_t ApplicationModeWorkers() {
    return static_cast<int32_t>(std::min<std::size_t>(platform::UsableCpuCount(), 8));
}

std::string ServerConfigPath(const std::string& programFolder) {
    return PathInFolder(programFolder, kServerConfigFileName);
}

std::string DefaultWebRoot(const std::string& programFolder) {
    return PathInFolder(programFolder, "www");
}

TServerSettings DefaultServerSettings(const std::string& programFolder) {
    TServerSettings s;
    s.Port = DefaultServerPort();
    s.Root = DefaultWebRoot(programFolder);
    s.RequiredPassword = VESKARA_DEFAULT_PASSWORD;
    return s;
}

TServerSettings DefaultDialogSettings(const std::string& programFolder) {
    TServerSettings s = DefaultServerSettings(programFolder);
    s.ServerAdmin = "admin@localhost";
    return s;
}

// ---- The keys

std::string FastCGIAddressProblem(const std::string& value) {
    if (value.empty()) return "";
    TFastCGIAddress address;
    std::string error;
    if (!ParseFastCGIAddress(value, address, error))
        return "write unix:/path/to/socket or HOST:PORT (" + error + ")";
    if (address.IsUnix && address.Path.front() != '/')
        return "the socket path after \"unix:\" must be absolute";
    if (!address.IsUnix) {
        const std::size_t colon = value.rfind(':');
        const std::string_view host = std::string_view(value).substr(0, colon);
        const bool bracketed = host.front() == '[';
        if (!bracketed && host.find(':') != std::string_view::npos)
            return "an IPv6 host goes in brackets: [" + std::string(host) + "]:PORT";
        if (bracketed && host.substr(1, host.size() - 2).find(':') == std::string_view::npos)
            return "only an IPv6 host goes in brackets";
    }
    return "";
}

std::string InterpreterProblem(const std::string& value) {
    if (value.empty() || IsExecutableFile(value)) return "";
    if (FileExists(value)) return "this file may not be run: make it executable or empty the box";
    return "no such file: install php-cgi, choose the interpreter, or empty the box";
}

std::string RootFolderProblem(const std::string& value) {
    if (value.empty()) return "name the folder the server serves";
    return DirectoryExists(value) ? "" : "no such folder";
}

std::string SitesFolderProblem(const std::string& value) {
    return value.empty() || DirectoryExists(value) ? "" : "no such folder";
}

std::string ListenProblem(const std::string& value) {
    std::vector<std::string> addresses;
    std::string error;
    return ParseListenSetting(value, addresses, error) ? "" : error;
}

namespace {

std::string IndexProblem(const std::string& value) {
    if (value.find('/') != std::string::npos) return "file names only, separated by blanks";
    return "";
}

std::string UrlPathProblem(const std::string& value) {
    if (value.empty() || value.front() == '/') return "";
    return "a path beginning with \"/\", or empty";
}

std::vector<TSettingKey> MakeKeys() {
    using S = TServerSettings;
    std::vector<TSettingKey> keys;
    auto add = [&keys](TSettingKey key) { keys.push_back(key); };
    // The keys every file the dialog writes begins with, in the order written.
    add({.Name = "PHP_INI", .Field = &S::PHPIniPath, .AlwaysWritten = true});
    add({.Name = "PHP_EXE",
         .Field = &S::PHPExePath,
         .Check = InterpreterProblem,
         .AlwaysWritten = true});
    add({.Name = "SERVER_ADMIN", .Field = &S::ServerAdmin, .AlwaysWritten = true});
    // 0 lets the system pick a port.
    add({.Name = "PORT", .Field = &S::Port, .Min = 0, .Max = 65535, .AlwaysWritten = true});
    add({.Name = "ROOT", .Field = &S::Root, .AlwaysWritten = true});
    add({.Name = "AUTH_USER", .Field = &S::RequiredUser, .AlwaysWritten = true});
    add({.Name = "AUTH_PASSWORD",
         .Field = &S::RequiredPassword,
         .AlwaysWritten = true,
         .NoOption = true});
    add({.Name = "REQ_AUTH", .Field = &S::RequireAuthentication, .AlwaysWritten = true});
    // Written only when they say something other than what the file would give
    // without them, so a file that does not use them stays as it was.
    add({.Name = "PHP_WORKERS",
         .Field = &S::PHPWorkers,
         .Min = 0,
         .Max = 256,
         .ModeValue = [] { return std::to_string(ApplicationModeWorkers()); },
         .Label = "PHP workers",
         .Control = "edPHPWorkers"});
    add({.Name = "PHP_FASTCGI",
         .Field = &S::PHPFastCGI,
         .Check = FastCGIAddressProblem,
         .Label = "FastCGI server",
         .Control = "edPHPFastCGI"});
    add({.Name = "APPLICATION",
         .Field = &S::Application,
         .Label = "PHP application",
         .Control = "cbApplication"});
    add({.Name = "INDEX",
         .Field = &S::Index,
         .Check = IndexProblem,
         .ModeValue = [] { return std::string("index.php index.html index.htm"); },
         .Label = "Folder index names",
         .Control = "edIndex"});
    add({.Name = "FALLBACK",
         .Field = &S::Fallback,
         .Check = UrlPathProblem,
         .ModeValue = [] { return std::string("/index.php"); },
         .Label = "Front controller",
         .Control = "edFallback"});
    add({.Name = "FOLDER_REDIRECT",
         .Field = &S::FolderRedirect,
         .ModeValue = [] { return std::string("1"); },
         .Label = "Redirect a folder named without its \"/\"",
         .Control = "cbFolderRedirect"});
    add({.Name = "HIDE_PRIVATE",
         .Field = &S::HidePrivate,
         .ModeValue = [] { return std::string("1"); },
         .Label = "Hide \".\" names and folders .htaccess denies",
         .Control = "cbHidePrivate"});
    add({.Name = "MAIL_CATCH",
         .Field = &S::MailCatch,
         .Label = "Catch PHP's mail (kept in mail/, never sent)",
         .Control = "cbMailCatch"});
    add({.Name = "XDEBUG",
         .Field = &S::Xdebug,
         .Label = "Debug PHP with Xdebug (requests with a trigger, from this machine)",
         .Control = "cbXdebug"});
    add({.Name = "XDEBUG_PORT",
         .Field = &S::XdebugPort,
         .Min = 1,
         .Max = 65535,
         .Label = "Xdebug client port",
         .Control = "edXdebugPort"});
    add({.Name = "SCRIPT_TIMEOUT",
         .Field = &S::ScriptTimeout,
         .Min = 1,
         .Max = 3600,
         .ModeValue = [] { return std::string("60"); },
         .Label = "Script time-out (seconds)",
         .Control = "edScriptTimeout"});
    add({.Name = "SESSION_PAGE",
         .Field = &S::SessionPage,
         .Check = UrlPathProblem,
         .ModeValue = [] { return std::string("/session"); },
         .Label = "Session page",
         .Control = "edSessionPage"});
    add({.Name = "HTTPS_PORT",
         .Field = &S::HttpsPort,
         .Min = 0,
         .Max = 65535,
         .Label = "HTTPS port (0: off)",
         .Control = "edHttpsPort"});
    add({.Name = "SITES",
         .Field = &S::Sites,
         .Check = SitesFolderProblem,
         .Label = "Sites folder (NAME.localhost)",
         .Control = "edSites"});
    add({.Name = "LISTEN",
         .Field = &S::Listen,
         .Check = ListenProblem,
         .Label = "Listen on (all, all6, local or addresses)",
         .Control = "edListen"});
    add({.Name = "KEEP_ALIVE",
         .Field = &S::KeepAlive,
         .Label = "Keep connections open between requests",
         .Control = "cbKeepAlive"});
    return keys;
}

// Decimal digits only, as the dialog and the options take them.
bool ParseDigits(const std::string& text, int32_t& value) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = std::stoi(text);
    return true;
}

// Puts text into the key's field. Text as it stands; numbers and switches by
// the file's reading rules (fromFile) or as digits; false when it gives no
// value in range.
bool StoreValue(const TSettingKey& key, const std::string& text, bool fromFile,
                TServerSettings& settings) {
    if (const auto* field = std::get_if<std::string TServerSettings::*>(&key.Field)) {
        settings.*(*field) = text;
        return true;
    }
    int32_t value = 0;
    if (!(fromFile ? ParseConfigInteger(text, value) : ParseDigits(text, value))) return false;
    if (const auto* field = std::get_if<bool TServerSettings::*>(&key.Field)) {
        if (!fromFile && value > 1) return false;
        settings.*(*field) = value != 0;
        return true;
    }
    if (value < key.Min || value > key.Max) return false;
    settings.*std::get<int32_t TServerSettings::*>(key.Field) = value;
    return true;
}

const TSettingOverride* FindOverride(const TSettingOverrides& overrides, const TSettingKey& key) {
    for (const TSettingOverride& o : overrides)
        if (o.Key == &key) return &o;
    return nullptr;
}

}  // namespace

const std::vector<TSettingKey>& ServerSettingKeys() {
    static const std::vector<TSettingKey> keys = MakeKeys();
    return keys;
}

const TSettingKey* FindSettingKey(std::string_view name) {
    for (const TSettingKey& key : ServerSettingKeys())
        if (SameText(key.Name, name)) return &key;
    return nullptr;
}

std::string TSettingKey::OptionName() const {
    std::string option = "--";
    for (const char* c = Name; *c != '\0'; ++c)
        option += *c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return option;
}

std::string TSettingKey::Text(const TServerSettings& settings) const {
    if (const auto* field = std::get_if<std::string TServerSettings::*>(&Field))
        return settings.*(*field);
    if (const auto* field = std::get_if<bool TServerSettings::*>(&Field))
        return settings.*(*field) ? "1" : "0";
    return std::to_string(settings.*std::get<int32_t TServerSettings::*>(Field));
}

std::string SettingValueProblem(const TSettingKey& key, const std::string& value) {
    if (key.IsText()) return key.Check != nullptr ? key.Check(value) : "";
    TServerSettings scratch;
    if (key.IsSwitch()) return StoreValue(key, value, false, scratch) ? "" : "0 or 1";
    if (StoreValue(key, value, false, scratch)) return "";
    return "a whole number from " + std::to_string(key.Min) + " to " + std::to_string(key.Max) +
           ", in digits";
}

std::string FileValueProblem(const TSettingKey& key, const std::string& value) {
    TServerSettings scratch;
    if (StoreValue(key, value, true, scratch)) return "";
    if (key.IsSwitch()) return "no number";
    return "not a whole number from " + std::to_string(key.Min) + " to " + std::to_string(key.Max);
}

bool SetSettingText(const TSettingKey& key, const std::string& value, TServerSettings& settings) {
    return StoreValue(key, value, false, settings);
}

std::string ImpliedValue(const TSettingKey& key, bool application) {
    if (application && key.ModeValue != nullptr) {
        TServerSettings scratch;
        if (StoreValue(key, key.ModeValue(), true, scratch)) return key.Text(scratch);
    }
    return key.Text(DefaultServerSettings(""));
}

// ---- Reading

TServerSettings ReadServerSettings(const TConfigIni& ini, const std::string& programFolder,
                                   TSettingsReader reader, const TSettingOverrides& overrides) {
    TServerSettings s = reader == TSettingsReader::Dialog ? DefaultDialogSettings(programFolder)
                                                          : DefaultServerSettings(programFolder);
    // Each key's sources in order; the first that gives a value wins.
    auto readKey = [&](const TSettingKey& key) {
        if (const TSettingOverride* o = FindOverride(overrides, key);
            o != nullptr && StoreValue(key, o->Value, false, s))
            return;
        // Both readers ask for the password under this spelling; the file's
        // names ignore letter case, so the dialog's AUTH_PASSWORD meets it.
        const std::string_view name =
            std::string_view(key.Name) == "AUTH_PASSWORD" ? "AUTH_password" : key.Name;
        std::string text;
        if (ini.FindValue(kSection, name, text) && StoreValue(key, text, true, s)) {
            if (std::string_view(key.Name) == "ROOT") {
                // The server window's rule: a root that is not there is the
                // program's "www". Expanded as --root is: the containment test
                // compares the root as written, so "/srv/./www" would deny
                // every document.
                if (reader == TSettingsReader::ServerWindow)
                    s.Root = DirectoryExists(text) ? ExpandFileName(text)
                                                   : DefaultWebRoot(programFolder);
            }
            return;
        }
        if (s.Application && key.ModeValue != nullptr) StoreValue(key, key.ModeValue(), true, s);
    };
    // The mode decides the others' values, so it is read first.
    const TSettingKey* application = FindSettingKey("APPLICATION");
    readKey(*application);
    for (const TSettingKey& key : ServerSettingKeys())
        if (&key != application) readKey(key);
    return s;
}

TServerSettings ReadServerSettingsFile(const std::string& path, const std::string& programFolder,
                                       TSettingsReader reader, const TSettingOverrides& overrides) {
    TConfigIni ini;
    ini.LoadFromFile(path);
    return ReadServerSettings(ini, programFolder, reader, overrides);
}

// ---- Writing

namespace {

// One line of the old file with what the reader makes of it.
struct TFileLine {
    std::string Text;                  // without its line end
    std::string End;                   // "\r\n", "\n" or "" for a last line without one
    const TSettingKey* Key = nullptr;  // a key of ours in section CONFIG
    bool ConfigHeader = false;
};

std::vector<TFileLine> SplitFileLines(std::string_view text) {
    std::vector<TFileLine> lines;
    bool inConfig = false;
    while (!text.empty()) {
        TFileLine line;
        // Breaks as the reader takes them: CR LF, LF, or a CR alone.
        const std::size_t end = text.find_first_of("\r\n");
        const std::string_view raw = text.substr(0, end);
        std::size_t breakSize = 0;
        if (end != std::string_view::npos)
            breakSize = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
        line.End = std::string(text.substr(raw.size(), breakSize));
        text = text.substr(raw.size() + breakSize);
        line.Text = std::string(raw);
        const std::string trimmed = Trim(raw);
        if (!trimmed.empty() && trimmed[0] == '[') {
            const std::size_t close = trimmed.find(']');
            inConfig = SameText(Trim(std::string_view(trimmed).substr(
                                    1, close == std::string::npos ? std::string::npos : close - 1)),
                                kSection);
            line.ConfigHeader = inConfig;
        } else if (inConfig && !trimmed.empty() && trimmed[0] != ';' && trimmed[0] != '#') {
            const std::size_t eq = trimmed.find('=');
            if (eq != std::string::npos)
                line.Key = FindSettingKey(Trim(std::string_view(trimmed).substr(0, eq)));
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace

std::string ServerConfigText(const TServerSettings& settings, std::string_view oldText,
                             const std::vector<std::string>& leftOut) {
    std::vector<const TSettingKey*> written;
    for (const TSettingKey& key : ServerSettingKeys()) {
        if (std::find(leftOut.begin(), leftOut.end(), key.Name) != leftOut.end()) continue;
        if (key.AlwaysWritten || key.Text(settings) != ImpliedValue(key, settings.Application))
            written.push_back(&key);
    }
    auto lineOf = [&settings](const TSettingKey* key) {
        return std::string(key->Name) + "=" + key->Text(settings) + "\r\n";
    };

    const std::vector<TFileLine> lines = SplitFileLines(oldText);
    const bool onlyOurs = std::all_of(lines.begin(), lines.end(), [](const TFileLine& l) {
        return l.ConfigHeader || (l.Key != nullptr && l.Key->AlwaysWritten);
    });
    std::string text;
    if (onlyOurs) {
        // The file as the dialog has always written it.
        text = "[CONFIG]\r\n";
        for (const TSettingKey* key : written) text += lineOf(key);
        return text;
    }

    // Where the keys not yet in the file go: after the last line of the first
    // CONFIG section that is not blank.
    std::size_t insertAfter = lines.size();
    for (std::size_t i = 0, inFirst = 0; i < lines.size(); ++i) {
        if (lines[i].ConfigHeader && inFirst == 0)
            inFirst = 1;
        else if (!lines[i].ConfigHeader && Trim(lines[i].Text).starts_with("[") && inFirst == 1)
            inFirst = 2;
        if (inFirst == 1 && (lines[i].ConfigHeader || !Trim(lines[i].Text).empty()))
            insertAfter = i;
    }
    std::vector<const TSettingKey*> placed;
    std::string missing;
    for (const TSettingKey* key : written)
        if (std::none_of(lines.begin(), lines.end(),
                         [key](const TFileLine& l) { return l.Key == key; }))
            missing += lineOf(key);
    if (insertAfter == lines.size() && !missing.empty()) text = "[CONFIG]\r\n" + missing;

    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TFileLine& line = lines[i];
        if (line.Key != nullptr) {
            // The first line of a key takes its value; later ones, which the
            // readers never saw, go, so that none of them comes alive when the
            // key itself is left out.
            const bool wanted =
                std::find(written.begin(), written.end(), line.Key) != written.end();
            const bool first = std::find(placed.begin(), placed.end(), line.Key) == placed.end();
            placed.push_back(line.Key);
            if (wanted && first) {
                std::string value = lineOf(line.Key);
                value.resize(value.size() - 2);
                text += value + (line.End.empty() ? "\r\n" : line.End);
            }
        } else {
            text += line.Text;
            text += line.End.empty() && (i == insertAfter && !missing.empty()) ? "\r\n" : line.End;
        }
        if (i == insertAfter) text += missing;
    }
    return text;
}

void WriteServerConfigFile(const std::string& path, const TServerSettings& settings,
                           const std::vector<std::string>& leftOut) {
    std::string old;
    TryReadWholeFile(path, old);
    // The file holds a password: ReplaceFile writes it owner-only, and a failed
    // save never leaves a half-written file.
    ReplaceFile(path, ServerConfigText(settings, old, leftOut));
}
