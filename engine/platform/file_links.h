#pragma once

#include <string>

// Symbolic links and private folders, for the folders the server keeps for
// itself (a mirror of another folder made of links to its files).

// Makes path a folder only this user can enter (0700), its missing parents
// too (0700 as well); "" or what went wrong.
std::string MakeOwnFolder(const std::string& path);
// path becomes a link to target, replacing a link or file of that name;
// false when that failed.
bool MakeLink(const std::string& target, const std::string& path);
// What the link at path points to, or "" when path is no link.
std::string LinkTarget(const std::string& path);
