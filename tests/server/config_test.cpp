#include "engine/platform/port_rights.h"
#include "server/server_config.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/base/exceptions.h"
#include "engine/platform/file_system.h"
#include "server/program_folder.h"
#include "server/request_route.h"

namespace {

namespace fs = std::filesystem;

class ConfigFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "veskara-config-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Folder = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(Folder, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(Folder, ec);
    }

    void WriteFile(const std::string& name, const std::string& text) {
        std::ofstream out(PathInFolder(Folder, name), std::ios::binary);
        out << text;
    }
    std::string ReadFile(const std::string& name) {
        std::ifstream in(PathInFolder(Folder, name), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> FolderEntries() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Folder)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string Folder;
};

TConfigToWrite SampleConfig() {
    TConfigToWrite c;
    c.PHPIniFolder = "/opt/php";
    c.PHPExePath = "/opt/php/php-cgi";
    c.ServerAdmin = "me@example.org";
    c.PortText = "8a0";
    c.Root = "/srv/www";
    c.User = "alice";
    c.Password = "Secret Word";
    c.AuthenticationIndex = 1;
    return c;
}

TEST(ConfigReaderTest, NumbersFollowTheReadingRules) {
    struct Case {
        const char* name;
        std::string text;
        int32_t expected;
    };
    const Case kCases[] = {
        {"letters give the default", "[CONFIG]\nPORT=abc\n", 80},
        {"empty value gives the default", "[CONFIG]\nPORT=\n", 80},
        {"missing key gives the default", "[CONFIG]\nROOT=/x\n", 80},
        {"hexadecimal after 0x", "[CONFIG]\nPORT=0x50\n", 80},
        {"hexadecimal after 0X", "[CONFIG]\nPORT=0X1f90\n", 8080},
        {"bare 0x is no number", "[CONFIG]\nPORT=0x\n", 80},
        {"bad hexadecimal digit", "[CONFIG]\nPORT=0x5g\n", 80},
        {"dollar prefix is no number", "[CONFIG]\nPORT=$50\n", 80},
        {"trailing letters", "[CONFIG]\nPORT=8080a\n", 80},
        {"negative sign", "[CONFIG]\nPORT=-5\n", -5},
        {"plus sign", "[CONFIG]\nPORT=+81\n", 81},
        {"blanks around name and value", "[CONFIG]\n  PORT \t=  8080  \r\n", 8080},
        {"out of range", "[CONFIG]\nPORT=99999999999\n", 80},
        {"names ignore case", "[config]\nport=81\n", 81},
        {"section name in blanks", "[ Config ]\nPORT=82\n", 82},
        {"other section ignored", "[OTHER]\nPORT=1\n[CONFIG]\nPORT=83\n", 83},
        {"key before any section ignored", "PORT=1\n[CONFIG]\n", 80},
        {"comment line ignored", "[CONFIG]\n;PORT=1\n#PORT=2\n", 80},
        {"first of two lines wins", "[CONFIG]\nPORT=84\nPORT=85\n", 84},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TConfigIni(c.text).ReadInteger("CONFIG", "PORT", 80), c.expected);
    }
}

TEST_F(ConfigFolder, DefaultPortIs80WhereTheProcessMayBindItElse8080) {
    EXPECT_EQ(DefaultServerPort(true), 80);
    EXPECT_EQ(DefaultServerPort(false), 8080);
    const TPortBindRights normalUser{false, false, 1024};
    const TPortBindRights withCapability{false, true, 1024};
    EXPECT_EQ(DefaultServerPort(MayBindPort(normalUser, 80)), 8080);
    EXPECT_EQ(DefaultServerPort(MayBindPort(withCapability, 80)), 80);

    // Both readers take it for a missing file, a missing PORT, an empty or an
    // unreadable value; a port written in the file stays whatever it is.
    const int32_t system = DefaultServerPort();
    EXPECT_EQ(system, MayBindPort(SystemPortBindRights(), 80) ? 80 : 8080);
    EXPECT_EQ(ReadServerWindowConfig(Folder).Port, system);
    for (const char* text : {"[CONFIG]\r\n", "[CONFIG]\r\nPORT=\r\n", "[CONFIG]\r\nPORT=abc\r\n",
                             "[CONFIG]\r\nPORT=80\r\n"}) {
        SCOPED_TRACE(text);
        WriteFile("server.conf", text);
        const int32_t expected = std::string(text).find("=80") != std::string::npos ? 80 : system;
        EXPECT_EQ(ReadServerWindowConfig(Folder).Port, expected);
        bool exists = false;
        EXPECT_EQ(ReadDialogConfig(Folder, exists).Port, expected);
    }
}

TEST(ConfigReaderTest, NormalUserGets8080UnlessTheSystemLowersThePrivilegedRange) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become a normal user";
    const bool lowered = SystemPortBindRights().UnprivilegedPortStart <= 80;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Giving up root drops the capabilities with it.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        const TPortBindRights rights = SystemPortBindRights();
        if (rights.Root || rights.NetBindService) _exit(4);
        _exit(DefaultServerPort() == (lowered ? 80 : 8080) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ConfigReaderTest, SwitchesAreNumbersWithNonZeroTrue) {
    struct Case {
        const char* name;
        std::string value;
        bool fallback;
        bool expected;
    };
    const Case kCases[] = {
        {"two is true", "2", false, true},
        {"one is true", "1", false, true},
        {"zero is false", "0", true, false},
        {"yes is no number", "yes", false, false},
        {"yes keeps a true default", "yes", true, true},
        {"empty keeps the default", "", true, true},
        {"hexadecimal one", "0x1", false, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TConfigIni ini("[CONFIG]\nREQ_AUTH=" + c.value + "\n");
        EXPECT_EQ(ini.ReadBool("CONFIG", "REQ_AUTH", c.fallback), c.expected);
    }
}

TEST(ConfigReaderTest, TextValuesAreTrimmedEmptyOrCut) {
    TConfigIni ini(
        "[CONFIG]\nSERVER_ADMIN=\nROOT =  /srv/my www  \nLONG=" + std::string(3000, 'a') + "\n");
    EXPECT_EQ(ini.ReadString("CONFIG", "SERVER_ADMIN", "x@y"), "");
    EXPECT_EQ(ini.ReadString("CONFIG", "ROOT", ""), "/srv/my www");
    EXPECT_EQ(ini.ReadString("CONFIG", "MISSING", "fallback"), "fallback");
    EXPECT_EQ(ini.ReadString("CONFIG", "LONG", ""), std::string(2047, 'a'));
}

TEST_F(ConfigFolder, MissingFileGivesEveryDefault) {
    const TServerWindowConfig w = ReadServerWindowConfig(Folder);
    EXPECT_EQ(w.PHPIniPath, "");
    EXPECT_EQ(w.PHPExePath, "/usr/bin/php-cgi");
    EXPECT_EQ(w.ServerAdmin, "webmaster@localhost");
    EXPECT_EQ(w.Port, 80);
    EXPECT_EQ(w.Root, Folder + "/www");
    EXPECT_EQ(w.RequiredUser, "admin");
    EXPECT_EQ(w.RequiredPassword, VESKARA_DEFAULT_PASSWORD);
    EXPECT_FALSE(w.RequireAuthentication);

    bool exists = true;
    const TDialogConfig d = ReadDialogConfig(Folder, exists);
    EXPECT_FALSE(exists);
    EXPECT_EQ(d.PHPExePath, "/usr/bin/php-cgi");
    EXPECT_EQ(d.ServerAdmin, "admin@localhost");
    EXPECT_EQ(d.Port, 80);
    EXPECT_EQ(d.Root, Folder + "/www");
    EXPECT_EQ(d.User, "admin");
    EXPECT_EQ(d.Password, VESKARA_DEFAULT_PASSWORD);
    EXPECT_FALSE(d.RequireAuthentication);
}

TEST_F(ConfigFolder, SavedFileIsReadBackByBothReaders) {
    const std::string root = Folder + "/site";
    fs::create_directory(root);
    TConfigToWrite c = SampleConfig();
    c.PortText = "8080";
    c.Root = root;
    WriteServerConfig(Folder, c);

    // The writer spells AUTH_PASSWORD, the readers ask for AUTH_password.
    const TServerWindowConfig w = ReadServerWindowConfig(Folder);
    EXPECT_EQ(w.PHPIniPath, "/opt/php");
    EXPECT_EQ(w.PHPExePath, "/opt/php/php-cgi");
    EXPECT_EQ(w.ServerAdmin, "me@example.org");
    EXPECT_EQ(w.Port, 8080);
    EXPECT_EQ(w.Root, root);
    EXPECT_EQ(w.RequiredUser, "alice");
    EXPECT_EQ(w.RequiredPassword, "Secret Word");
    EXPECT_TRUE(w.RequireAuthentication);

    bool exists = false;
    const TDialogConfig d = ReadDialogConfig(Folder, exists);
    EXPECT_TRUE(exists);
    EXPECT_EQ(d.Password, "Secret Word");
    EXPECT_EQ(d.Port, 8080);
    EXPECT_TRUE(d.RequireAuthentication);
}

TEST_F(ConfigFolder, PhpWorkersAndFastCGIServerAreReadByBothReadersAndWrittenWhenSet) {
    WriteFile("server.conf",
              "[CONFIG]\r\nphp_workers = 0x10\r\nPHP_FASTCGI= unix:/run/php.sock \r\n");
    EXPECT_EQ(ReadServerWindowConfig(Folder).PHPWorkers, 16);
    EXPECT_EQ(ReadServerWindowConfig(Folder).PHPFastCGI, "unix:/run/php.sock");
    bool exists = false;
    EXPECT_EQ(ReadDialogConfig(Folder, exists).PHPWorkers, 16);
    EXPECT_EQ(ReadDialogConfig(Folder, exists).PHPFastCGI, "unix:/run/php.sock");
    WriteFile("server.conf", "[CONFIG]\r\nPHP_WORKERS=many\r\n");
    EXPECT_EQ(ReadServerWindowConfig(Folder).PHPWorkers, 0);
    EXPECT_EQ(ReadServerWindowConfig(Folder).PHPFastCGI, "");

    // The defaults write nothing, so a file that uses neither keeps its lines.
    TConfigToWrite c = SampleConfig();
    c.PHPWorkersText = "0";
    EXPECT_TRUE(ServerConfigText(c, "").ends_with("REQ_AUTH=1\r\n"));
    c.PHPWorkersText = "4";
    c.PHPFastCGI = "127.0.0.1:9000";
    EXPECT_TRUE(ServerConfigText(c, "").ends_with(
        "REQ_AUTH=1\r\nPHP_WORKERS=4\r\nPHP_FASTCGI=127.0.0.1:9000\r\n"));
}

TEST_F(ConfigFolder, MissingRootFallsBackOnlyForTheServerWindow) {
    WriteFile("server.conf", "[CONFIG]\r\nROOT=/no/such/folder\r\nPORT=abc\r\n");
    EXPECT_EQ(ReadServerWindowConfig(Folder).Root, Folder + "/www");
    bool exists = false;
    const TDialogConfig d = ReadDialogConfig(Folder, exists);
    EXPECT_TRUE(exists);
    EXPECT_EQ(d.Root, "/no/such/folder");
    EXPECT_EQ(d.Port, 80);
}

TEST_F(ConfigFolder, ServerWindowRootIsExpandedBeforeTheContainmentTestSeesIt) {
    fs::create_directory(Folder + "/site");
    struct Case {
        std::string written, read;
    };
    const Case kCases[] = {
        {Folder + "/./site", Folder + "/site"},
        {Folder + "//site", Folder + "/site"},
        {Folder + "/site/../site", Folder + "/site"},
        {Folder + "/site/", Folder + "/site/"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.written);
        WriteFile("server.conf", "[CONFIG]\r\nROOT=" + c.written + "\r\n");
        const std::string root = ReadServerWindowConfig(Folder).Root;
        EXPECT_EQ(root, c.read);
        EXPECT_TRUE(IsInsideWebRoot(ExpandFileName(root + "/index.html"), root));
    }
}

TEST_F(ConfigFolder, SaveWritesTheLinesInOrderAndTheSameBytesTwice) {
    WriteServerConfig(Folder, SampleConfig());
    const std::string first = ReadFile("server.conf");
    EXPECT_EQ(first,
              "[CONFIG]\r\nPHP_INI=/opt/php\r\nPHP_EXE=/opt/php/php-cgi\r\n"
              "SERVER_ADMIN=me@example.org\r\nPORT=8a0\r\nROOT=/srv/www\r\n"
              "AUTH_USER=alice\r\nAUTH_PASSWORD=Secret Word\r\nREQ_AUTH=1\r\n");
    WriteServerConfig(Folder, SampleConfig());
    EXPECT_EQ(ReadFile("server.conf"), first);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"server.conf"});
}

TEST_F(ConfigFolder, AuthenticationEntryDecidesTheLastLine) {
    TConfigToWrite c = SampleConfig();
    c.AuthenticationIndex = 0;
    EXPECT_TRUE(ServerConfigText(c, "").ends_with("AUTH_PASSWORD=Secret Word\r\nREQ_AUTH=0\r\n"));
    c.AuthenticationIndex = -1;
    EXPECT_TRUE(ServerConfigText(c, "").ends_with("AUTH_PASSWORD=Secret Word\r\n"));
}

TEST_F(ConfigFolder, SavedFileIsOwnerOnlyEvenWhenReplacingAReadableOne) {
    WriteFile("server.conf", "[CONFIG]\r\n");
    ::chmod(ServerConfigPath(Folder).c_str(), 0644);
    WriteServerConfig(Folder, SampleConfig());
    struct stat st;
    ASSERT_EQ(::stat(ServerConfigPath(Folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ConfigFolder, UnsetPhpFolderKeepsTheStoredPhpIni) {
    WriteFile("server.conf", "[config]\r\n php_ini = /etc/php/8.2/cgi \r\nPORT=81\r\n");
    TConfigToWrite c = SampleConfig();
    c.PHPIniFolder = "";
    WriteServerConfig(Folder, c);
    EXPECT_EQ(ReadServerWindowConfig(Folder).PHPIniPath, "/etc/php/8.2/cgi");
    // Once the browse button has set it, the new folder wins.
    c.PHPIniFolder = "/opt/php";
    WriteServerConfig(Folder, c);
    EXPECT_EQ(ReadServerWindowConfig(Folder).PHPIniPath, "/opt/php");
    // With no file before, the line is there and empty.
    fs::remove(ServerConfigPath(Folder));
    c.PHPIniFolder = "";
    WriteServerConfig(Folder, c);
    EXPECT_NE(ReadFile("server.conf").find("\r\nPHP_INI=\r\n"), std::string::npos);
}

// Runs the save in a child that cannot write the folder (root drops to
// nobody) and returns the error text it caught, or "" when it saved.
std::string SaveAsUnprivilegedUser(const std::string& folder) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string message;
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            message = "could not drop root";
        } else {
            try {
                WriteServerConfig(folder, SampleConfig());
            } catch (const EInOutError& e) {
                message = e.Message();
            }
        }
        ssize_t ignored = ::write(fds[1], message.data(), message.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string message;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) message.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return message;
}

TEST_F(ConfigFolder, SaveIntoAFolderWithoutWriteAccessFailsAndKeepsTheOldFile) {
    const std::string old = "[CONFIG]\r\nPORT=8080\r\nAUTH_PASSWORD=old\r\n";
    WriteFile("server.conf", old);
    // Root owns the folder and nobody may write it; without root, take the
    // write bit away from ourselves.
    ::chmod(Folder.c_str(), ::geteuid() == 0 ? 0755 : 0555);
    EXPECT_EQ(SaveAsUnprivilegedUser(Folder), "File access denied");
    ::chmod(Folder.c_str(), 0700);
    EXPECT_EQ(ReadFile("server.conf"), old);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"server.conf"});
}

TEST_F(ConfigFolder, FailedReplaceRaisesTheMappedErrorAndLeavesNoTemporaryFile) {
    // A folder in the file's place makes the final rename fail after the
    // temporary file has been written.
    fs::create_directories(Folder + "/server.conf/keep");
    try {
        WriteServerConfig(Folder, SampleConfig());
        FAIL() << "the save reported success";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode, EISDIR);
        EXPECT_EQ(e.Message(), "I/O error 21");
    }
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"server.conf"});
    EXPECT_TRUE(fs::is_directory(Folder + "/server.conf/keep"));
}

TEST_F(ConfigFolder, SaveBelowAFileRaisesInvalidFilename) {
    WriteFile("plain", "x");
    try {
        WriteServerConfig(Folder + "/plain", SampleConfig());
        FAIL() << "the save reported success";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "Invalid filename");
    }
    EXPECT_EQ(ReadFile("plain"), "x");
}

TEST(ConfigPathTest, FileNameJoinsTheFolderWithOneSlash) {
    EXPECT_EQ(ServerConfigPath("/opt/veskara"), "/opt/veskara/server.conf");
    EXPECT_EQ(ServerConfigPath("/opt/veskara/"), "/opt/veskara/server.conf");
    EXPECT_EQ(DefaultWebRoot("/"), "/www");
    EXPECT_EQ(ServerConfigPath(""), "server.conf");
}

TEST(ProgramFolderTest, IsTheFolderOfTheRunningProgram) {
    EXPECT_EQ(fs::canonical(ProgramFolder()), fs::canonical(VESKARA_BINARY_DIR "/tests"));
}

}  // namespace
