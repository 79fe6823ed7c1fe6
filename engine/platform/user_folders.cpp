#include "engine/platform/user_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "engine/platform/file_system.h"

namespace {

bool HasNul(const std::string& path) {
    return path.find('\0') != std::string::npos;
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

int CopyFile(const std::string& source, const std::string& target, mode_t mode) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    const int out =
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777 & ~06000);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return err;
    }
    int err = 0;
    std::vector<char> buffer(65536);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0) break;
        err = WriteWhole(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        if (err != 0) break;
    }
    // The umask applied at creation; the copy keeps the source's bits.
    if (err == 0 && ::fchmod(out, mode & 0777) != 0) err = errno;
    if (::close(out) != 0 && err == 0) err = errno;
    ::close(in);
    return err;
}

}  // namespace

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string PasswdHomeFolder() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (found == nullptr || found->pw_dir == nullptr) return std::string();
    return found->pw_dir;
}

int MakeFolders(const std::string& path, unsigned mode) {
    if (path.empty() || HasNul(path)) return ENOENT;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    std::size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return 0;  // "/" itself
    const std::size_t slash = path.rfind('/', end);
    if (slash != std::string::npos && slash > 0) {
        if (const int err = MakeFolders(path.substr(0, slash), mode); err != 0) return err;
    }
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return errno;
    return 0;
}

int CopyFolderTree(const std::string& source, const std::string& target, unsigned folderMode) {
    if (HasNul(source) || HasNul(target)) return ENOENT;
    DIR* folder = ::opendir(source.c_str());
    if (folder == nullptr) return errno;
    int err = 0;
    if (::mkdir(target.c_str(), static_cast<mode_t>(folderMode)) != 0) err = errno;
    std::vector<std::string> names;
    while (err == 0) {
        errno = 0;
        const dirent* item = ::readdir(folder);
        if (item == nullptr) {
            err = errno;
            break;
        }
        const std::string name = item->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(folder);
    for (const std::string& name : names) {
        if (err != 0) break;
        const std::string from = Join(source, name);
        const std::string to = Join(target, name);
        struct stat st {};
        if (::stat(from.c_str(), &st) != 0) {
            err = errno;
        } else if (S_ISDIR(st.st_mode)) {
            err = CopyFolderTree(from, to, folderMode);
        } else if (S_ISREG(st.st_mode)) {
            err = CopyFile(from, to, st.st_mode);
        }
        // Anything else (a socket, a device) has no place in a web root and is left out.
    }
    return err;
}

int RenamePath(const std::string& from, const std::string& to) {
    if (HasNul(from) || HasNul(to)) return ENOENT;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int RemoveTree(const std::string& path) {
    if (path.empty() || HasNul(path)) return ENOENT;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (S_ISDIR(st.st_mode)) {
        DIR* folder = ::opendir(path.c_str());
        if (folder == nullptr) return errno;
        std::vector<std::string> names;
        while (const dirent* item = ::readdir(folder)) {
            const std::string name = item->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(folder);
        for (const std::string& name : names)
            if (const int err = RemoveTree(Join(path, name)); err != 0) return err;
        return ::rmdir(path.c_str()) == 0 ? 0 : errno;
    }
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int SetCurrentDir(const std::string& path) {
    if (path.empty() || HasNul(path)) return ENOENT;
    return ::chdir(path.c_str()) == 0 ? 0 : errno;
}

int PermissionBits(const std::string& path) {
    struct stat st {};
    if (path.empty() || HasNul(path) || ::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

int SetPermissionBits(const std::string& path, unsigned mode) {
    if (path.empty() || HasNul(path)) return ENOENT;
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}
