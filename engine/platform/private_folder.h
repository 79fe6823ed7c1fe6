#pragma once

#include <string>

// A folder that only this user can enter (mode 0700), with a new unique name
// made from prefix in parent ($TMPDIR, else /tmp, when parent is empty); its
// path, or empty with the reason in error.
std::string MakePrivateFolder(const std::string& parent, const std::string& prefix,
                              std::string& error);

// Removes a file or an empty folder; one that is not there is no failure.
void RemoveFileIfThere(const std::string& path);
void RemoveFolderIfEmpty(const std::string& path);

// Opens a file (mode 0644) or folder (0755) to every user's reading, for a
// peer that runs as another user; false when that failed.
bool OpenForReading(const std::string& path, bool folder);
