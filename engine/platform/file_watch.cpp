#include "engine/platform/file_watch.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

TFileStamp StampFile(const std::string& path) {
    TFileStamp stamp;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return stamp;
    stamp.Found = true;
    stamp.Device = st.st_dev;
    stamp.Inode = st.st_ino;
    stamp.Size = static_cast<uint64_t>(st.st_size);
    stamp.ModifiedNs = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    stamp.ChangedNs = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
    return stamp;
}

std::vector<std::string> FolderEntries(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

TFolderWatch::~TFolderWatch() {
    Close();
}

void TFolderWatch::Close() {
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
}

bool TFolderWatch::Watch(const std::vector<std::string>& folders) {
    Close();
    FHandle = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (FHandle < 0) return false;
    for (const std::string& folder : folders) {
        if (::inotify_add_watch(FHandle, folder.c_str(),
                                IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                                    IN_MOVE_SELF) < 0) {
            Close();
            return false;
        }
    }
    return true;
}

bool TFolderWatch::Changed() const {
    if (FHandle < 0) return true;
    alignas(inotify_event) char events[4096];
    bool changed = false;
    while (::read(FHandle, events, sizeof(events)) > 0) changed = true;
    return changed;
}
