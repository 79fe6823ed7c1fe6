#pragma once

#include <string>

// What an installed program needs of the system to find and make its own
// folders: the environment, the user's home, folders made with a mode, a tree
// copied with the execute bits of its files, and the working folder. Each
// operation that can fail answers 0 or the errno of the step that failed.

// The value of an environment variable; empty when it is unset.
std::string EnvironmentValue(const char* name);

// The home folder from the user database for the real user id; empty when it
// has no entry.
std::string PasswdHomeFolder();

// Makes path and every missing folder above it with mode (the umask still
// applies); folders that exist keep theirs. A path that exists but is no
// folder fails with ENOTDIR.
int MakeFolders(const std::string& path, unsigned mode);

// Copies the tree below source into target, which must not exist yet. Links
// are followed, so a linked program arrives as a file of its own; every file
// keeps its permission bits (the execute bit among them) and every folder is
// made with folderMode. A failure leaves what was copied so far.
int CopyFolderTree(const std::string& source, const std::string& target, unsigned folderMode);

// Renames from to to (same file system), replacing nothing that is a
// non-empty folder.
int RenamePath(const std::string& from, const std::string& to);

// Removes path and everything below it; links are removed, not followed.
int RemoveTree(const std::string& path);

// The process's working folder becomes path.
int SetCurrentDir(const std::string& path);

// The permission bits of path, or -1 when it cannot be looked up.
int PermissionBits(const std::string& path);
// Gives path exactly these permission bits; 0 or the errno.
int SetPermissionBits(const std::string& path, unsigned mode);
