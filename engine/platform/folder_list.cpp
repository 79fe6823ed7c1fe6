#include "engine/platform/folder_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace {

// The names in the folder at path whose entry, as examine reports it (stat
// follows a link, lstat does not), passes keep; sorted.
template <typename TKeep>
std::vector<std::string> NamesWhere(const std::string& path,
                                    int (*examine)(const char*, struct stat*), TKeep keep) {
    std::vector<std::string> names;
    if (path.empty() || path.find('\0') != std::string::npos) return names;
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) return names;
    while (const dirent* item = ::readdir(folder)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (examine((path + "/" + name).c_str(), &st) == 0 && keep(st.st_mode))
            names.push_back(name);
    }
    ::closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::vector<std::string> SubfolderNames(const std::string& path) {
    return NamesWhere(path, ::stat, [](mode_t mode) { return S_ISDIR(mode); });
}

std::vector<std::string> RegularFileNames(const std::string& path) {
    return NamesWhere(path, ::lstat, [](mode_t mode) { return S_ISREG(mode); });
}
