#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// File tests and path handling for serving files. A path holding a NUL byte
// names no file: the system call would see only the part before the NUL, which
// may name a different file than the one that was checked.

// Size in bytes of the file at path; EFOpenError "Cannot open file \"%s\". %s"
// when it cannot be opened for reading (a folder is not a file here either).
int64_t FileSizeOf(const std::string& path);

// A file held open for reading, so that its size and its bytes come from one
// open; fails as FileSizeOf does.
class TReadFile {
  public:
    explicit TReadFile(const std::string& path);
    ~TReadFile();
    TReadFile(const TReadFile&) = delete;
    TReadFile& operator=(const TReadFile&) = delete;
    int Handle() const { return FHandle; }
    int64_t Size() const { return FSize; }
    uint64_t Inode() const { return FInode; }
    // Nanoseconds since 1970-01-01 UTC.
    int64_t ModifiedNs() const { return FModifiedNs; }

  private:
    int FHandle = -1;
    int64_t FSize = 0;
    uint64_t FInode = 0;
    int64_t FModifiedNs = 0;
};

// A regular file (not a folder) exists at path.
bool FileExists(const std::string& path);
// A folder exists at path.
bool DirectoryExists(const std::string& path);
// A regular file exists at path and this process may run it.
bool IsExecutableFile(const std::string& path);

// The absolute form of path, worked out on the text alone: a relative path is
// taken against the current working folder, ".", ".." and repeated "/" collapse,
// ".." never climbs above "/", links are not resolved and a trailing "/" is kept.
// An empty path stays empty.
std::string ExpandFileName(std::string_view path);

// The current working folder; EOSError when the system cannot tell it.
std::string GetCurrentDir();
// The same without raising: false, folder untouched, when the system cannot tell it
// (the folder was removed, say).
bool TryGetCurrentDir(std::string& folder);

// The folder of the running program (of /proc/self/exe), "." when it cannot be read.
std::string ExecutableFolder();

// The part of path up to and including its last "/" (empty when there is none),
// and the part after it.
std::string ExtractFilePath(std::string_view path);
std::string ExtractFileName(std::string_view path);

// Reads every byte of the file at path into text; false, text untouched, when
// it cannot be opened or read (a folder, a missing file, a path with a NUL).
bool TryReadWholeFile(const std::string& path, std::string& text);

// Opens path for appending (creating it when missing, never its folder), writes
// text whole and closes it again, so the text is in the file on return. A failure
// raises EInOutError with the text for its errno ("Invalid filename" for a
// missing folder).
void AppendToFile(const std::string& path, std::string_view text);

// Replaces the file at path with text as one step: the text goes to a temporary
// file beside it, readable and writable by the owner alone, which is flushed to
// disk and renamed over path. A failure raises EInOutError with the text for its
// errno, removes the temporary file and leaves the old file whole.
void ReplaceFile(const std::string& path, std::string_view text);

// Writes all of text to fd, going on after short writes and interruptions;
// 0, or the errno of the write that failed.
int WriteWhole(int fd, std::string_view text);

// A new file with no name, readable and writable by this process alone, in
// $TMPDIR (else /tmp): it goes away with its last descriptor, so nothing is
// left behind however the process ends. The descriptor, or -1 with errno set.
int CreateUnlinkedTempFile();
// The folder those files go to: $TMPDIR, else /tmp.
std::string TemporaryFolder();
// Reads up to count bytes at offset without moving the file position; the
// count read (0 at the end), or -1 with errno set.
int64_t ReadFileAt(int fd, void* buffer, std::size_t count, int64_t offset);
// Writes all of data at offset; 0, or the errno of the write that failed.
int WriteFileAt(int fd, std::string_view data, int64_t offset);
void CloseFile(int fd);

// The space left on the file system that holds an open file, for a warning
// before it runs out. Known is false when the system would not tell.
struct TDiskSpace {
    bool Known = false;
    uint64_t FreeBytes = 0, TotalBytes = 0;
    // "12 MiB free of 64 MiB"
    std::string Text() const;
};
TDiskSpace DiskSpaceOf(int fd);
// The same for the file system of TemporaryFolder().
TDiskSpace DiskSpaceOfTempFolder();

// What a path names at one moment, for telling whether it still names an open
// file. Found is false when the path cannot be looked up.
struct TFileIdentity {
    bool Found = false;
    uint64_t Device = 0, Inode = 0;
    uint32_t Mode = 0, Owner = 0, Group = 0;
    bool operator==(const TFileIdentity&) const = default;
};

// One stat of path. Needs no lock, so callers can look the path up before they
// take the lock that serialises their appends.
TFileIdentity IdentifyFile(const std::string& path);

// An append-only file kept open between appends, for a log that writes many
// short lines. Each Append gives the same results as AppendToFile: the text is
// in the file on return, a missing folder raises "Invalid filename", and a
// file that was removed, renamed or replaced is created or opened anew. That
// holds because every Append is handed what the path named just before (see
// IdentifyFile) and writes to the open descriptor only while that is the very
// file it holds, with the same owner and mode; otherwise, and after any
// failure, it opens the path afresh, which raises what AppendToFile would. A
// change between the look-up and the write is a change just after the write.
// Not thread-safe: the owner serialises the calls.
class TAppendFile {
  public:
    TAppendFile() = default;
    ~TAppendFile();
    TAppendFile(const TAppendFile&) = delete;
    TAppendFile& operator=(const TAppendFile&) = delete;

    // seen: IdentifyFile(path), taken by the caller shortly before.
    void Append(const std::string& path, const TFileIdentity& seen, std::string_view text);
    void Close();

  private:
    int FFile = -1;
    std::string FPath;
    TFileIdentity FIdentity;
};
