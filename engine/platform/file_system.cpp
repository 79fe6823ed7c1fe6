#include "engine/platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "engine/base/exceptions.h"

namespace {

bool HasNul(const std::string& path) {
    return path.find('\0') != std::string::npos;
}

bool StatMode(const std::string& path, mode_t& mode) {
    if (path.empty() || HasNul(path)) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    mode = st.st_mode;
    return true;
}

// 0, or the errno of the getcwd that failed; folder is set only on success.
int CurrentDir(std::string& folder) {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return errno;
        buffer.resize(buffer.size() * 2);
    }
    folder = buffer.data();
    return 0;
}

}  // namespace

TReadFile::TReadFile(const std::string& path) {
    if (HasNul(path)) RaiseFOpenError(path, ENOENT);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) RaiseFOpenError(path, errno);
    struct stat st {};
    int err = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (err == 0 && S_ISDIR(st.st_mode)) err = EISDIR;
    if (err != 0) {
        ::close(fd);
        RaiseFOpenError(path, err);
    }
    FHandle = fd;
    FSize = static_cast<int64_t>(st.st_size);
    FInode = static_cast<uint64_t>(st.st_ino);
    FModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

TReadFile::~TReadFile() {
    ::close(FHandle);
}

int64_t FileSizeOf(const std::string& path) {
    return TReadFile(path).Size();
}

bool FileExists(const std::string& path) {
    mode_t mode;
    return StatMode(path, mode) && S_ISREG(mode);
}

bool DirectoryExists(const std::string& path) {
    mode_t mode;
    return StatMode(path, mode) && S_ISDIR(mode);
}

bool IsExecutableFile(const std::string& path) {
    return FileExists(path) && ::access(path.c_str(), X_OK) == 0;
}

std::string GetCurrentDir() {
    std::string folder;
    if (int err = CurrentDir(folder); err != 0) RaiseLastOSError(err);
    return folder;
}

bool TryGetCurrentDir(std::string& folder) {
    return CurrentDir(folder) == 0;
}

std::string ExecutableFolder() {
    std::string path(4096, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return ".";
        if (static_cast<std::size_t>(n) < path.size()) {
            path.resize(static_cast<std::size_t>(n));
            break;
        }
        path.resize(path.size() * 2);
    }
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string ExpandFileName(std::string_view path) {
    if (path.empty()) return std::string();
    std::string full;
    if (path[0] == '/') {
        full = path;
    } else {
        full = GetCurrentDir();
        full += '/';
        full += path;
    }
    std::vector<std::string_view> parts;
    std::string_view rest(full);
    // A trailing "." or ".." names the folder itself, so only a real trailing
    // separator survives.
    bool trailingSlash = false;
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        trailingSlash = slash != std::string_view::npos && rest.empty();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string result;
    for (std::string_view part : parts) {
        result += '/';
        result += part;
    }
    if (result.empty() || trailingSlash) result += '/';
    return result;
}

std::string ExtractFilePath(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string ExtractFileName(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

namespace {

int OpenForAppend(const std::string& path) {
    if (HasNul(path)) RaiseInOutError(ENOENT);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) RaiseInOutError(errno);
    return fd;
}

}  // namespace

int WriteWhole(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

bool TryReadWholeFile(const std::string& path, std::string& text) {
    if (path.empty() || HasNul(path)) return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string read;
    char buffer[16384];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        read.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (ok) text = std::move(read);
    return ok;
}

std::string TemporaryFolder() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

int CreateUnlinkedTempFile() {
    const std::string folder = TemporaryFolder();
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC | O_EXCL, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = folder + "/veskara-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

int64_t ReadFileAt(int fd, void* buffer, std::size_t count, int64_t offset) {
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, count, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) return n;
    }
}

int WriteFileAt(int fd, std::string_view data, int64_t offset) {
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return 0;
}

void CloseFile(int fd) {
    if (fd >= 0) ::close(fd);
}

void ReplaceFile(const std::string& path, std::string_view text) {
    if (path.empty() || HasNul(path)) RaiseInOutError(ENOENT);
    std::string tempPath = path + ".XXXXXX";
    int fd = ::mkostemp(tempPath.data(), O_CLOEXEC);
    if (fd < 0) RaiseInOutError(errno);
    int err = 0;
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) err = errno;
    if (err == 0) err = WriteWhole(fd, text);
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tempPath.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tempPath.c_str());
        RaiseInOutError(err);
    }
    // Make the rename itself durable; the new file is complete either way.
    const std::string folder = ExtractFilePath(path);
    int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

void AppendToFile(const std::string& path, std::string_view text) {
    int fd = OpenForAppend(path);
    int err = WriteWhole(fd, text);
    if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    if (err != 0) RaiseInOutError(err);
}

TAppendFile::~TAppendFile() {
    Close();
}

void TAppendFile::Close() {
    if (FFile >= 0) ::close(FFile);
    FFile = -1;
    FPath.clear();
}

namespace {

TFileIdentity IdentityOf(const struct stat& st) {
    TFileIdentity id;
    id.Found = true;
    id.Device = static_cast<uint64_t>(st.st_dev);
    id.Inode = static_cast<uint64_t>(st.st_ino);
    id.Mode = st.st_mode;
    id.Owner = st.st_uid;
    id.Group = st.st_gid;
    return id;
}

}  // namespace

TFileIdentity IdentifyFile(const std::string& path) {
    struct stat st {};
    if (path.empty() || HasNul(path) || ::stat(path.c_str(), &st) != 0) return {};
    return IdentityOf(st);
}

void TAppendFile::Append(const std::string& path, const TFileIdentity& seen,
                         std::string_view text) {
    if (FFile >= 0 && !(seen.Found && seen == FIdentity && path == FPath)) Close();
    if (FFile < 0) {
        int fd = OpenForAppend(path);
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            int err = errno;
            ::close(fd);
            RaiseInOutError(err);
        }
        FFile = fd;
        FPath = path;
        FIdentity = IdentityOf(st);
    }
    if (int err = WriteWhole(FFile, text); err != 0) {
        Close();
        RaiseInOutError(err);
    }
}

std::string TDiskSpace::Text() const {
    return std::to_string(FreeBytes >> 20) + " MiB free of " + std::to_string(TotalBytes >> 20) +
           " MiB";
}

TDiskSpace DiskSpaceOf(int fd) {
    TDiskSpace space;
    struct statvfs info {};
    if (::fstatvfs(fd, &info) != 0) return space;
    space.Known = true;
    space.FreeBytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    space.TotalBytes = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
    return space;
}

TDiskSpace DiskSpaceOfTempFolder() {
    TDiskSpace space;
    struct statvfs info {};
    if (::statvfs(TemporaryFolder().c_str(), &info) != 0) return space;
    space.Known = true;
    space.FreeBytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    space.TotalBytes = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
    return space;
}
