#include "engine/platform/folder_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

std::vector<std::string> SubfolderNames(const std::string& path) {
    std::vector<std::string> names;
    if (path.empty() || path.find('\0') != std::string::npos) return names;
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) return names;
    while (const dirent* item = ::readdir(folder)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::stat((path + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            names.push_back(name);
    }
    ::closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> RegularFileNames(const std::string& path) {
    std::vector<std::string> names;
    if (path.empty() || path.find('\0') != std::string::npos) return names;
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) return names;
    while (const dirent* item = ::readdir(folder)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::lstat((path + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
    }
    ::closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
}
