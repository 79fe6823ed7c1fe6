#include "server/program_folder.h"

#include <cstring>
#include <string>

#include "engine/platform/file_system.h"
#include "engine/platform/user_folders.h"
#include "server/server_config.h"

namespace {

constexpr unsigned kPrivateFolderMode = 0700;

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool IsAbsolute(const std::string& path) {
    return !path.empty() && path.front() == '/';
}

std::string Failure(const char* what, const std::string& path, int err) {
    return std::string(what) + " " + path + ": " + std::strerror(err);
}

}  // namespace

std::string ProgramFolder() {
    return ExecutableFolder();
}

bool IsInstalledProgramFolder(const std::string& programFolder) {
    const std::string folder = ExpandFileName(programFolder);
    if (ExtractFileName(folder) != "bin") return false;
    return DirectoryExists(Join(ExtractFilePath(folder), kInstalledDataFolder));
}

std::string BaseFolder(const std::string& value, const std::string& home, const char* fallback) {
    if (IsAbsolute(value)) return ExpandFileName(value);
    if (!IsAbsolute(home)) return std::string();
    return ExpandFileName(Join(home, fallback));
}

TProgramFolders ProgramFoldersFor(const std::string& programFolder, bool installed,
                                  const TUserEnvironment& environment) {
    TProgramFolders folders;
    folders.ProgramFolder = programFolder;
    folders.Installed = installed;
    if (!installed) {
        folders.ConfigFolder = programFolder;
        folders.DataFolder = programFolder;
        return folders;
    }
    const std::string home =
        IsAbsolute(environment.Home) ? environment.Home : environment.PasswdHome;
    auto inBase = [&](const std::string& value, const char* fallback) {
        const std::string base = BaseFolder(value, home, fallback);
        return base.empty() ? base : Join(base, kApplicationFolderName);
    };
    folders.ConfigFolder = inBase(environment.ConfigHome, ".config");
    folders.DataFolder = inBase(environment.DataHome, ".local/share");
    folders.WorkingFolder = inBase(environment.StateHome, ".local/state");
    folders.SampleRoot =
        Join(Join(ExtractFilePath(ExpandFileName(programFolder)), kInstalledDataFolder), "www");
    return folders;
}

std::string MailFolderFor(const TProgramFolders& folders) {
    std::string base = folders.WorkingFolder;
    if (base.empty()) TryGetCurrentDir(base);
    return ExpandFileName(Join(base, "mail"));
}

std::string PhpScanFolderFor(const TProgramFolders& folders) {
    std::string base = folders.WorkingFolder;
    if (base.empty()) TryGetCurrentDir(base);
    return ExpandFileName(Join(base, "php-scan"));
}

std::string SendmailProgramFor(const TProgramFolders& folders) {
    if (folders.Installed)
        return Join(ExtractFilePath(ExpandFileName(folders.ProgramFolder)),
                    "lib/veskara/veskara-sendmail");
    return Join(folders.ProgramFolder, "upload-build/veskara-sendmail");
}

TUserEnvironment SystemUserEnvironment() {
    TUserEnvironment environment;
    environment.Home = EnvironmentValue("HOME");
    if (!IsAbsolute(environment.Home)) environment.PasswdHome = PasswdHomeFolder();
    environment.ConfigHome = EnvironmentValue("XDG_CONFIG_HOME");
    environment.DataHome = EnvironmentValue("XDG_DATA_HOME");
    environment.StateHome = EnvironmentValue("XDG_STATE_HOME");
    return environment;
}

TProgramFolders LocateProgramFolders() {
    const std::string folder = ProgramFolder();
    return ProgramFoldersFor(folder, IsInstalledProgramFolder(folder), SystemUserEnvironment());
}

std::string PrepareProgramFolders(const TProgramFolders& folders) {
    if (!folders.Installed) return std::string();
    if (folders.ConfigFolder.empty() || folders.DataFolder.empty() || folders.WorkingFolder.empty())
        return "no home folder to keep the settings in: set HOME (or XDG_CONFIG_HOME, "
               "XDG_DATA_HOME and XDG_STATE_HOME) to an absolute path";
    for (const std::string* folder :
         {&folders.ConfigFolder, &folders.DataFolder, &folders.WorkingFolder}) {
        if (const int err = MakeFolders(*folder, kPrivateFolderMode); err != 0)
            return Failure("cannot make the folder", *folder, err);
    }

    // Copied under a name of its own and renamed into place when whole, so a
    // copy cut short is made again at the next start instead of being served.
    const std::string root = Join(folders.DataFolder, "www");
    if (PermissionBits(root) < 0) {
        const std::string partial = root + ".partial";
        int err = RemoveTree(partial);
        if (err == 0) err = CopyFolderTree(folders.SampleRoot, partial, kPrivateFolderMode);
        if (err == 0) err = RenamePath(partial, root);
        if (err != 0) {
            RemoveTree(partial);
            return Failure("cannot copy the sample web root to", root, err);
        }
    }

    for (const char* name : {"logs", "upload"}) {
        const std::string folder = Join(folders.WorkingFolder, name);
        if (const int err = MakeFolders(folder, kPrivateFolderMode); err != 0)
            return Failure("cannot make the folder", folder, err);
    }
    if (const int err = SetCurrentDir(folders.WorkingFolder); err != 0)
        return Failure("cannot work in the folder", folders.WorkingFolder, err);
    return std::string();
}

std::string ProgramFoldersHelp(const TProgramFolders& folders) {
    if (!folders.Installed) {
        return "Run from its build folder, it reads server.conf and the web root www in\n  " +
               folders.ProgramFolder +
               "\nand keeps logs/server.log and upload/ below the folder it was started in.\n";
    }
    std::string text;
    auto line = [&text](const char* label, const std::string& path) {
        text += label;
        text += path;
        text += '\n';
    };
    line("Settings:  ", Join(folders.ConfigFolder, kServerConfigFileName));
    line("Web root:  ", Join(folders.DataFolder, "www"));
    line("           (copied at the first start from ", folders.SampleRoot + ")");
    line("Log file:  ", Join(folders.WorkingFolder, "logs/server.log"));
    line("Uploads:   ", Join(folders.WorkingFolder, "upload/"));
    text +=
        "The folders follow XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_STATE_HOME; unset, empty\n"
        "or relative ones mean ~/.config, ~/.local/share and ~/.local/state.\n";
    return text;
}
