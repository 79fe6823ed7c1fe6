#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Telling that files have changed on disk: a stamp of each file to compare,
// and a watch on their folders that says cheaply whether anything there
// changed since it was last asked.

// What a path names and when it last changed. Found is false when the path
// cannot be looked up.
struct TFileStamp {
    bool Found = false;
    uint64_t Device = 0, Inode = 0, Size = 0;
    int64_t ModifiedNs = 0, ChangedNs = 0;
    bool operator==(const TFileStamp&) const = default;
};
TFileStamp StampFile(const std::string& path);

// The names in folder that end in suffix, sorted; none when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder, const std::string& suffix);

// Watches folders for files written, renamed, created or removed in them
// (inotify). Changed may be called from any number of threads at once.
class TFolderWatch {
  public:
    TFolderWatch() = default;
    ~TFolderWatch();
    TFolderWatch(const TFolderWatch&) = delete;
    TFolderWatch& operator=(const TFolderWatch&) = delete;

    // Watches every folder given, or none: false when one cannot be watched
    // (it is not there, say), and the caller then looks at its files itself.
    bool Watch(const std::vector<std::string>& folders);
    bool Active() const { return FHandle >= 0; }
    // Whether anything happened in the folders since the last call; takes what
    // the system reported without waiting.
    bool Changed() const;
    void Close();

  private:
    int FHandle = -1;
};
