#pragma once

#include <string>

// The folder that holds the running program (of /proc/self/exe), without a
// trailing "/". Run from the build folder, server.conf and the default web
// root "www" live there.
std::string ProgramFolder();

// Where the program keeps its settings, its default web root and its work.
// From the build folder all three are the program's folder and the program
// works in the folder it was started in. Installed (a bin/ folder with
// ../share/veskara beside it, under any prefix) it follows the desktop's
// base folders, so several users share one installation and none of them
// needs to write below the prefix.
struct TProgramFolders {
    bool Installed = false;
    std::string ProgramFolder;
    std::string ConfigFolder;   // holds server.conf
    std::string DataFolder;     // holds the default web root "www"
    std::string WorkingFolder;  // holds logs/ and upload/; empty: stay where started
    std::string SampleRoot;     // installed sample root, copied to DataFolder/www once
};

// What the base folders are worked out from, as the environment gives it.
struct TUserEnvironment {
    std::string Home;        // HOME
    std::string PasswdHome;  // the user database's home, for an unusable HOME
    std::string ConfigHome;  // XDG_CONFIG_HOME
    std::string DataHome;    // XDG_DATA_HOME
    std::string StateHome;   // XDG_STATE_HOME
};

inline constexpr const char* kInstalledDataFolder = "share/veskara";
inline constexpr const char* kApplicationFolderName = "veskara";

// programFolder is an installed bin/ folder: named "bin", with
// ../share/veskara a folder.
bool IsInstalledProgramFolder(const std::string& programFolder);

// A base folder: value when it is an absolute path, else home + "/" + fallback.
// Empty when neither gives an absolute path.
std::string BaseFolder(const std::string& value, const std::string& home, const char* fallback);

// The folders for a program in programFolder; pure, so tests can feed any
// environment.
TProgramFolders ProgramFoldersFor(const std::string& programFolder, bool installed,
                                  const TUserEnvironment& environment);

// Where caught mail is kept: mail/ in the working folder (the folder the
// program was started in, from the build folder).
std::string MailFolderFor(const TProgramFolders& folders);
// Where the scan folders PHP reads in place of its own are kept: php-scan/
// in the working folder, as mail/ is.
std::string PhpScanFolderFor(const TProgramFolders& folders);
// The program PHP's mail() runs while mail is caught: lib/veskara/ of an
// installation, never a web root; from the build folder, beside the upload
// program.
std::string SendmailProgramFor(const TProgramFolders& folders);

TUserEnvironment SystemUserEnvironment();
// The folders of the running program.
TProgramFolders LocateProgramFolders();

// Installed: makes the settings, data and working folders (0700, as private
// as the password in server.conf), copies the sample root into an absent
// DataFolder/www, makes logs/ and upload/ and enters the working folder.
// From the build folder nothing happens. Answers "" or what went wrong.
std::string PrepareProgramFolders(const TProgramFolders& folders);

// The lines --help and the manuals give about where the files are.
std::string ProgramFoldersHelp(const TProgramFolders& folders);
