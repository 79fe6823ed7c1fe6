#include "engine/platform/file_links.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string MakeOwnFolder(const std::string& path) {
    if (path.empty()) return "no folder named";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? "" : path + " is there and is no folder";
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
        if (std::string problem = MakeOwnFolder(path.substr(0, slash)); !problem.empty())
            return problem;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot make " + path + ": " + std::strerror(errno);
    return "";
}

bool MakeLink(const std::string& target, const std::string& path) {
    if (LinkTarget(path) == target) return true;
    // Made beside it and renamed over it, so that a php-cgi starting meanwhile
    // finds the old link or the new one, never none.
    const std::string fresh = path + ".new" + std::to_string(::getpid());
    ::unlink(fresh.c_str());
    if (::symlink(target.c_str(), fresh.c_str()) != 0) return false;
    if (::rename(fresh.c_str(), path.c_str()) != 0) {
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

std::string LinkTarget(const std::string& path) {
    char buffer[4096];
    const ssize_t got = ::readlink(path.c_str(), buffer, sizeof(buffer));
    if (got <= 0 || static_cast<std::size_t>(got) >= sizeof(buffer)) return "";
    return std::string(buffer, static_cast<std::size_t>(got));
}
