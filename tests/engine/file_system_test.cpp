#include "engine/platform/file_system.h"

#include "engine/limits.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/exceptions.h"

namespace {

class FileSystemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "veskara-fs-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(Folder); }
    std::string Write(const std::string& name, const std::string& text) {
        std::string file = Folder + "/" + name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    std::string Folder;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(ExpandFileName, CollapsesPathsOnTheTextAlone) {
    struct Case {
        const char* path;
        const char* expanded;
    };
    const Case kCases[] = {
        {"/srv/www/a.html", "/srv/www/a.html"},
        {"/srv//www///a.html", "/srv/www/a.html"},
        {"/srv/./www/./a.html", "/srv/www/a.html"},
        {"/srv/www/../secret.txt", "/srv/secret.txt"},
        {"/srv/www/sub/../../../../etc/passwd", "/etc/passwd"},
        {"/..", "/"},
        {"/../..//x", "/x"},
        {"/", "/"},
        {"//", "/"},
        {"/srv/www/", "/srv/www/"},
        {"/srv/www//", "/srv/www/"},
        {"/srv/www/docs/./", "/srv/www/docs/"},
        {"/srv/www/docs/.", "/srv/www/docs"},
        {"/srv/www/docs/..", "/srv/www"},
        {"/srv/www/docs/../", "/srv/www/"},
        {"/srv/...", "/srv/..."},
        {"", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ExpandFileName(c.path), c.expanded);
    }
}

TEST(ExpandFileName, RelativePathIsTakenAgainstTheWorkingFolder) {
    std::string cwd = GetCurrentDir();
    ASSERT_FALSE(cwd.empty());
    ASSERT_EQ(cwd[0], '/');
    std::string parent = ExpandFileName(cwd + "/..");
    EXPECT_EQ(ExpandFileName("www/a.html"), ExpandFileName(cwd + "/www/a.html"));
    EXPECT_EQ(ExpandFileName("./www/../b.txt"), ExpandFileName(cwd + "/b.txt"));
    EXPECT_EQ(ExpandFileName("../x"), (parent == "/" ? "" : parent) + "/x");
    EXPECT_EQ(ExpandFileName("."), ExpandFileName(cwd));
}

TEST_F(FileSystemTest, ExpandFileNameDoesNotResolveLinks) {
    std::filesystem::create_directory(Folder + "/real");
    std::filesystem::create_directory_symlink(Folder + "/real", Folder + "/link");
    EXPECT_EQ(ExpandFileName(Folder + "/link/../x"), Folder + "/x");
}

TEST_F(FileSystemTest, FileAndFolderTests) {
    std::string file = Write("a.txt", "abc");
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(DirectoryExists(file));
    EXPECT_TRUE(DirectoryExists(Folder));
    EXPECT_FALSE(FileExists(Folder));
    EXPECT_FALSE(FileExists(Folder + "/missing"));
    EXPECT_FALSE(DirectoryExists(Folder + "/missing"));
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(DirectoryExists(""));
}

TEST_F(FileSystemTest, PathWithNulByteNamesNoFile) {
    std::string file = Write("a.txt", "abc");
    std::string withNul = file + std::string("\0.php", 5);
    EXPECT_FALSE(FileExists(withNul));
    EXPECT_FALSE(DirectoryExists(Folder + std::string("\0", 1)));
    EXPECT_THROW(FileSizeOf(withNul), EFOpenError);
    EXPECT_THROW(AppendToFile(withNul, "x"), EInOutError);
    EXPECT_THROW(ReplaceFile(withNul, "x"), EInOutError);
    EXPECT_EQ(ReadAll(file), "abc");
}

TEST_F(FileSystemTest, FileSizeOfCountsBytesBeyond32Bits) {
    EXPECT_EQ(FileSizeOf(Write("empty", "")), 0);
    EXPECT_EQ(FileSizeOf(Write("small", std::string(512, 'x'))), 512);
    std::string big = Write("big", "");
    // A sparse file: the size is past 4 GiB without writing the bytes.
    std::filesystem::resize_file(big, (int64_t{5} << 30) + 3);
    EXPECT_EQ(FileSizeOf(big), (int64_t{5} << 30) + 3);
}

TEST_F(FileSystemTest, FileSizeOfFailsWithOpenErrorText) {
    std::string missing = Folder + "/missing.txt";
    try {
        FileSizeOf(missing);
        ADD_FAILURE() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file \"" + missing + "\". No such file or directory");
    }
    EXPECT_THROW(FileSizeOf(Folder), EFOpenError);
}

TEST_F(FileSystemTest, AppendToFileCreatesThenAppends) {
    std::string file = Folder + "/log.txt";
    AppendToFile(file, "one\r\n");
    AppendToFile(file, "two\r\n");
    EXPECT_EQ(ReadAll(file), "one\r\ntwo\r\n");
}

TEST_F(FileSystemTest, AppendToFileInMissingFolderIsInvalidFilename) {
    try {
        AppendToFile(Folder + "/logs/server.log", "x");
        ADD_FAILURE() << "no exception";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "Invalid filename");
    }
    EXPECT_FALSE(DirectoryExists(Folder + "/logs"));
}

TEST_F(FileSystemTest, RemovedWorkingFolderIsReportedNotGuessed) {
    const std::string before = GetCurrentDir();
    const std::string gone = Folder + "/gone";
    ASSERT_EQ(::mkdir(gone.c_str(), 0700), 0);
    ASSERT_EQ(::chdir(gone.c_str()), 0);
    ASSERT_EQ(::rmdir(gone.c_str()), 0);
    std::string folder = "kept";
    EXPECT_FALSE(TryGetCurrentDir(folder));
    EXPECT_EQ(folder, "kept");
    EXPECT_THROW(GetCurrentDir(), EOSError);
    ASSERT_EQ(::chdir(before.c_str()), 0);
    EXPECT_TRUE(TryGetCurrentDir(folder));
    EXPECT_EQ(folder, before);
}

TEST_F(FileSystemTest, TryReadWholeFileReadsEveryByteOrLeavesTheTextAlone) {
    const std::string bytes = std::string("a\0b\r\n", 5) + std::string(40000, 'x');
    std::string text = "untouched";
    ASSERT_TRUE(TryReadWholeFile(Write("f", bytes), text));
    EXPECT_EQ(text, bytes);
    ASSERT_TRUE(TryReadWholeFile(Write("empty", ""), text));
    EXPECT_EQ(text, "");
    const std::string notFiles[] = {Folder + "/missing", Folder, "",
                                    Write("g", "g") + std::string("\0", 1)};
    for (const std::string& path : notFiles) {
        text = "untouched";
        EXPECT_FALSE(TryReadWholeFile(path, text));
        EXPECT_EQ(text, "untouched");
    }
}

TEST_F(FileSystemTest, ReplaceFilePutsTheWholeTextInPlaceOwnerOnly) {
    std::string file = Write("server.conf", "old text");
    ::chmod(file.c_str(), 0644);
    ReplaceFile(file, "new\r\ntext\r\n");
    EXPECT_EQ(ReadAll(file), "new\r\ntext\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // A file that did not exist yet is created the same way, and no temporary
    // file stays beside either.
    ReplaceFile(Folder + "/fresh", "");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"fresh", "server.conf"}));
}

TEST(ExtractFilePath, SplitsAtTheLastSlash) {
    EXPECT_EQ(ExtractFilePath("/srv/www/a.php"), "/srv/www/");
    EXPECT_EQ(ExtractFileName("/srv/www/a.php"), "a.php");
    EXPECT_EQ(ExtractFilePath("a.php"), "");
    EXPECT_EQ(ExtractFileName("a.php"), "a.php");
    EXPECT_EQ(ExtractFileName("/srv/www/"), "");
}

TEST(DiskSpace, NearlyFullBelowAFixedFloorOrAShareOfTheWhole) {
    constexpr uint64_t MiB = uint64_t(1) << 20;
    struct Case {
        const char* name;
        uint64_t free, total;
        bool nearlyFull;
    };
    const Case kCases[] = {
        {"plenty", 500 * MiB, 1000 * MiB, false},
        {"below the floor", 63 * MiB, 100000 * MiB, true},
        {"below the share", 90 * MiB, 2000 * MiB, true},
        {"just above both", 101 * MiB, 2000 * MiB, false},
        {"a small file system, full", 0, 64 * MiB, true},
        {"no size told", 0, 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(limits::DiskNearlyFull(c.free, c.total), c.nearlyFull);
    }
    const int fd = CreateUnlinkedTempFile();
    ASSERT_GE(fd, 0);
    const TDiskSpace here = DiskSpaceOf(fd);
    CloseFile(fd);
    EXPECT_TRUE(here.Known);
    EXPECT_GT(here.TotalBytes, 0u);
    EXPECT_LE(here.FreeBytes, here.TotalBytes);
}
