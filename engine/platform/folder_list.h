#pragma once

#include <string>
#include <vector>

// The names of the folders directly below path (links to folders count, "."
// and ".." do not), in byte order; empty when path cannot be read.
std::vector<std::string> SubfolderNames(const std::string& path);
