#include "engine/platform/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

std::string MakePrivateFolder(const std::string& parent, const std::string& prefix,
                              std::string& error) {
    std::string base = parent;
    if (base.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        base = tmp && *tmp ? tmp : "/tmp";
    }
    // mkdtemp makes the folder 0700 and never reuses a name that is there.
    std::string pattern = base + "/" + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = "cannot make a folder in " + base + ": " + std::strerror(errno);
        return "";
    }
    return pattern;
}

void RemoveFileIfThere(const std::string& path) {
    ::unlink(path.c_str());
}

void RemoveFolderIfEmpty(const std::string& path) {
    ::rmdir(path.c_str());
}

bool OpenForReading(const std::string& path, bool folder) {
    return ::chmod(path.c_str(), folder ? 0755 : 0644) == 0;
}
