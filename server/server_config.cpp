#include "server/server_config.h"

#include "engine/base/exceptions.h"
#include "engine/platform/file_system.h"
#include "engine/platform/port_rights.h"
#include "engine/strings.h"
#include "engine/text_list.h"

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

std::string ServerConfigPath(const std::string& programFolder) {
    return PathInFolder(programFolder, kServerConfigFileName);
}

std::string DefaultWebRoot(const std::string& programFolder) {
    return PathInFolder(programFolder, "www");
}

TServerWindowConfig DefaultServerWindowConfig(const std::string& programFolder) {
    TServerWindowConfig c;
    c.PHPIniPath = "";
    c.PHPExePath = "/usr/bin/php-cgi";
    c.ServerAdmin = "webmaster@localhost";
    c.Port = DefaultServerPort();
    c.Root = DefaultWebRoot(programFolder);
    c.RequiredUser = "admin";
    c.RequiredPassword = VESKARA_DEFAULT_PASSWORD;
    c.RequireAuthentication = false;
    return c;
}

TDialogConfig DefaultDialogConfig(const std::string& programFolder) {
    TDialogConfig c;
    c.PHPExePath = "/usr/bin/php-cgi";
    c.ServerAdmin = "admin@localhost";
    c.Port = DefaultServerPort();
    c.Root = DefaultWebRoot(programFolder);
    c.User = "admin";
    c.Password = VESKARA_DEFAULT_PASSWORD;
    c.RequireAuthentication = false;
    return c;
}

TServerWindowConfig ReadServerWindowConfig(const std::string& programFolder) {
    return ReadServerWindowConfigFile(ServerConfigPath(programFolder), programFolder);
}

TServerWindowConfig ReadServerWindowConfigFile(const std::string& path,
                                               const std::string& programFolder) {
    TConfigIni ini;
    ini.LoadFromFile(path);
    TServerWindowConfig c = DefaultServerWindowConfig(programFolder);
    c.PHPIniPath = ini.ReadString(kSection, "PHP_INI", c.PHPIniPath);
    c.PHPExePath = ini.ReadString(kSection, "PHP_EXE", c.PHPExePath);
    c.ServerAdmin = ini.ReadString(kSection, "SERVER_ADMIN", c.ServerAdmin);
    c.Port = ini.ReadInteger(kSection, "PORT", c.Port);
    // Expanded as --root is: the containment test compares the root as
    // written, so "/srv/./www" or "/srv//www" would deny every document.
    std::string root = ini.ReadString(kSection, "ROOT", c.Root);
    if (DirectoryExists(root)) c.Root = ExpandFileName(root);
    c.RequiredUser = ini.ReadString(kSection, "AUTH_USER", c.RequiredUser);
    c.RequiredPassword = ini.ReadString(kSection, "AUTH_password", c.RequiredPassword);
    c.RequireAuthentication = ini.ReadBool(kSection, "REQ_AUTH", c.RequireAuthentication);
    c.PHPWorkers = ini.ReadInteger(kSection, "PHP_WORKERS", c.PHPWorkers);
    c.PHPFastCGI = ini.ReadString(kSection, "PHP_FASTCGI", c.PHPFastCGI);
    return c;
}

TDialogConfig ReadDialogConfig(const std::string& programFolder, bool& fileExists) {
    return ReadDialogConfigFile(ServerConfigPath(programFolder), programFolder, fileExists);
}

TDialogConfig ReadDialogConfigFile(const std::string& path, const std::string& programFolder,
                                   bool& fileExists) {
    fileExists = FileExists(path);
    TConfigIni ini;
    if (fileExists) ini.LoadFromFile(path);
    TDialogConfig c = DefaultDialogConfig(programFolder);
    c.PHPExePath = ini.ReadString(kSection, "PHP_EXE", c.PHPExePath);
    c.ServerAdmin = ini.ReadString(kSection, "SERVER_ADMIN", c.ServerAdmin);
    c.Port = ini.ReadInteger(kSection, "PORT", c.Port);
    c.Root = ini.ReadString(kSection, "ROOT", c.Root);
    c.User = ini.ReadString(kSection, "AUTH_USER", c.User);
    c.Password = ini.ReadString(kSection, "AUTH_password", c.Password);
    c.RequireAuthentication = ini.ReadBool(kSection, "REQ_AUTH", c.RequireAuthentication);
    c.PHPWorkers = ini.ReadInteger(kSection, "PHP_WORKERS", c.PHPWorkers);
    c.PHPFastCGI = ini.ReadString(kSection, "PHP_FASTCGI", c.PHPFastCGI);
    return c;
}

std::string ServerConfigText(const TConfigToWrite& config, const std::string& phpIni) {
    std::string text;
    auto line = [&text](std::string_view s) {
        text.append(s);
        text.append("\r\n");
    };
    line("[CONFIG]");
    line("PHP_INI=" + phpIni);
    line("PHP_EXE=" + config.PHPExePath);
    line("SERVER_ADMIN=" + config.ServerAdmin);
    line("PORT=" + config.PortText);
    line("ROOT=" + config.Root);
    line("AUTH_USER=" + config.User);
    line("AUTH_PASSWORD=" + config.Password);
    if (config.AuthenticationIndex == 0) line("REQ_AUTH=0");
    if (config.AuthenticationIndex == 1) line("REQ_AUTH=1");
    if (!config.PHPWorkersText.empty() && config.PHPWorkersText != "0")
        line("PHP_WORKERS=" + config.PHPWorkersText);
    if (!config.PHPFastCGI.empty()) line("PHP_FASTCGI=" + config.PHPFastCGI);
    return text;
}

void WriteServerConfig(const std::string& programFolder, const TConfigToWrite& config) {
    const std::string path = ServerConfigPath(programFolder);
    std::string phpIni = config.PHPIniFolder;
    if (phpIni.empty()) {
        // The dialog has no box for PHP_INI: until its browse button sets the
        // folder, keep what the file holds rather than wiping it.
        TConfigIni old;
        old.LoadFromFile(path);
        phpIni = old.ReadString(kSection, "PHP_INI", "");
    }
    const std::string text = ServerConfigText(config, phpIni);

    // The file holds a password: ReplaceFile writes it owner-only, and a failed
    // save never leaves a half-written file.
    ReplaceFile(path, text);
}
