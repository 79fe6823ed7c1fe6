#pragma once

#include <string>
#include <vector>

// The names of the folders directly below path (links to folders count, "."
// and ".." do not), in byte order; empty when path cannot be read.
std::vector<std::string> SubfolderNames(const std::string& path);

// The names of the regular files directly below path (links are not
// followed, so a link counts as no file), in byte order; empty when path
// cannot be read.
std::vector<std::string> RegularFileNames(const std::string& path);
