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

TServerSettings SampleConfig() {
    TServerSettings c;
    c.PHPIniPath = "/opt/php";
    c.PHPExePath = "/opt/php/php-cgi";
    c.ServerAdmin = "me@example.org";
    c.Port = 8080;
    c.Root = "/srv/www";
    c.RequiredUser = "alice";
    c.RequiredPassword = "Secret Word";
    c.RequireAuthentication = true;
    return c;
}

// The two readers over server.conf in folder.
TServerSettings ReadServerWindowConfig(const std::string& folder) {
    return ReadServerSettingsFile(ServerConfigPath(folder), folder, TSettingsReader::ServerWindow);
}
TServerSettings ReadDialogConfig(const std::string& folder, bool& exists) {
    exists = FileExists(ServerConfigPath(folder));
    return ReadServerSettingsFile(ServerConfigPath(folder), folder, TSettingsReader::Dialog);
}
void WriteServerConfig(const std::string& folder, const TServerSettings& settings) {
    WriteServerConfigFile(ServerConfigPath(folder), settings);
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
    const TServerSettings w = ReadServerWindowConfig(Folder);
    EXPECT_EQ(w.PHPIniPath, "");
    EXPECT_EQ(w.PHPExePath, "/usr/bin/php-cgi");
    EXPECT_EQ(w.ServerAdmin, "webmaster@localhost");
    EXPECT_EQ(w.Port, 80);
    EXPECT_EQ(w.Root, Folder + "/www");
    EXPECT_EQ(w.RequiredUser, "admin");
    EXPECT_EQ(w.RequiredPassword, VESKARA_DEFAULT_PASSWORD);
    EXPECT_FALSE(w.RequireAuthentication);

    bool exists = true;
    // One set of defaults for both readers, but for the address the dialog
    // offers when the file names none.
    TServerSettings d = ReadDialogConfig(Folder, exists);
    EXPECT_EQ(d.ServerAdmin, "admin@localhost");
    d.ServerAdmin = w.ServerAdmin;
    EXPECT_EQ(d, w);
    EXPECT_FALSE(exists);
}

TEST_F(ConfigFolder, SavedFileIsReadBackByBothReaders) {
    const std::string root = Folder + "/site";
    fs::create_directory(root);
    TServerSettings c = SampleConfig();
    c.Root = root;
    WriteServerConfig(Folder, c);

    // The writer spells AUTH_PASSWORD, the readers ask for AUTH_password.
    const TServerSettings w = ReadServerWindowConfig(Folder);
    EXPECT_EQ(w.PHPIniPath, "/opt/php");
    EXPECT_EQ(w.PHPExePath, "/opt/php/php-cgi");
    EXPECT_EQ(w.ServerAdmin, "me@example.org");
    EXPECT_EQ(w.Port, 8080);
    EXPECT_EQ(w.Root, root);
    EXPECT_EQ(w.RequiredUser, "alice");
    EXPECT_EQ(w.RequiredPassword, "Secret Word");
    EXPECT_TRUE(w.RequireAuthentication);

    bool exists = false;
    EXPECT_EQ(ReadDialogConfig(Folder, exists), c);
    EXPECT_TRUE(exists);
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
    TServerSettings c = SampleConfig();
    EXPECT_TRUE(ServerConfigText(c, "").ends_with("REQ_AUTH=1\r\n"));
    c.PHPWorkers = 4;
    c.PHPFastCGI = "127.0.0.1:9000";
    EXPECT_TRUE(ServerConfigText(c, "").ends_with(
        "REQ_AUTH=1\r\nPHP_WORKERS=4\r\nPHP_FASTCGI=127.0.0.1:9000\r\n"));
}

TEST_F(ConfigFolder, MissingRootFallsBackOnlyForTheServerWindow) {
    WriteFile("server.conf", "[CONFIG]\r\nROOT=/no/such/folder\r\nPORT=abc\r\n");
    EXPECT_EQ(ReadServerWindowConfig(Folder).Root, Folder + "/www");
    bool exists = false;
    const TServerSettings d = ReadDialogConfig(Folder, exists);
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
              "SERVER_ADMIN=me@example.org\r\nPORT=8080\r\nROOT=/srv/www\r\n"
              "AUTH_USER=alice\r\nAUTH_PASSWORD=Secret Word\r\nREQ_AUTH=1\r\n");
    WriteServerConfig(Folder, SampleConfig());
    EXPECT_EQ(ReadFile("server.conf"), first);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"server.conf"});
}

TEST_F(ConfigFolder, AFileOfTheDescribedKeysIsReadAndWrittenAsBefore) {
    // As the dialog has always written it: read into the one value and saved
    // again, the same bytes.
    const std::string file =
        "[CONFIG]\r\nPHP_INI=/etc/php/8.2/cgi\r\nPHP_EXE=/usr/bin/php-cgi\r\n"
        "SERVER_ADMIN=me@example.org\r\nPORT=8080\r\nROOT=/srv/www\r\nAUTH_USER=alice\r\n"
        "AUTH_PASSWORD=Secret Word\r\nREQ_AUTH=1\r\n";
    WriteFile("server.conf", file);
    bool exists = false;
    const TServerSettings read = ReadDialogConfig(Folder, exists);
    EXPECT_EQ(ServerConfigText(read, file), file);
    WriteServerConfig(Folder, read);
    EXPECT_EQ(ReadFile("server.conf"), file);
    // In another order, or in other spellings, it is written in the described order.
    const std::string shuffled =
        "[config]\nREQ_AUTH=1\nauth_password=Secret Word\nAUTH_USER=alice\nROOT=/srv/www\n"
        "PORT=0x1F90\nSERVER_ADMIN=me@example.org\nPHP_EXE=/usr/bin/php-cgi\n"
        "PHP_INI=/etc/php/8.2/cgi\n";
    const TServerSettings fromShuffled =
        ReadServerSettings(TConfigIni(shuffled), Folder, TSettingsReader::Dialog);
    EXPECT_EQ(fromShuffled, read);
    EXPECT_EQ(ServerConfigText(fromShuffled, shuffled), file);
}

TEST_F(ConfigFolder, SaveKeepsEveryOtherLineWhereItStands) {
    const std::string old =
        "; my settings\n"
        "[CONFIG]\r\n"
        "PORT=8080\r\n"
        "# the demo folder\n"
        "ROOT=/srv/old\r\n"
        "KEEP_ME=yes\r\n"
        "port=1\r\n"
        "PHP_WORKERS=4\r\n"
        "\r\n"
        "[OTHER]\r\n"
        "ROOT=not ours\r\n"
        "SCRIPT_TIMEOUT=9";
    TServerSettings c = SampleConfig();
    c.Port = 81;
    c.Root = "/srv/new";
    c.PHPWorkers = 0;      // the default: its line goes
    c.ScriptTimeout = 30;  // not there yet: added at the end of the section
    EXPECT_EQ(ServerConfigText(c, old),
              "; my settings\n"
              "[CONFIG]\r\n"
              "PORT=81\r\n"
              "# the demo folder\n"
              "ROOT=/srv/new\r\n"
              "KEEP_ME=yes\r\n"
              "PHP_INI=/opt/php\r\nPHP_EXE=/opt/php/php-cgi\r\nSERVER_ADMIN=me@example.org\r\n"
              "AUTH_USER=alice\r\nAUTH_PASSWORD=Secret Word\r\nREQ_AUTH=1\r\n"
              "SCRIPT_TIMEOUT=30\r\n"
              "\r\n"
              "[OTHER]\r\n"
              "ROOT=not ours\r\n"
              "SCRIPT_TIMEOUT=9");
    // No CONFIG section yet: it comes first, the rest follows as it was.
    EXPECT_EQ(ServerConfigText(c, "[OTHER]\r\nA=1"), ServerConfigText(c, "") + "[OTHER]\r\nA=1");
}

TEST_F(ConfigFolder, WhatSaveWritesReadsBackAsSavedWhateverTheFileHeldBefore) {
    // Files a hand may have written: every saved value must be the one read
    // back, and every line that is no key of ours must stay.
    const std::string kOld[] = {
        "",
        "[CONFIG]",
        "[CONFIG]\nX=1\rPORT=5\n",
        "[CONFIG]\r\nPORT=5\r\nPORT=6\r\n",
        "[OTHER]\r\nPORT=1\r\n",
        "PORT=1\n[config]\n  port = 7 \n[CONFIG\nREQ_AUTH=1",
        "; only a comment",
        "[CONFIG]\n\n\n[OTHER]\nA=1\n[CONFIG]\nSCRIPT_TIMEOUT=9\n",
        "[ Config ]\r\nAPPLICATION=1\r\nINDEX=a.php\r\n#INDEX=b.php\r\n",
    };
    TServerSettings saved = SampleConfig();
    saved.Application = true;
    saved.ScriptTimeout = 5;                         // not the mode's 60: must be written
    saved.Index = "index.php index.html index.htm";  // the mode's: need not be
    saved.PHPWorkers = 3;
    for (const std::string& old : kOld) {
        SCOPED_TRACE(old);
        const std::string text = ServerConfigText(saved, old);
        EXPECT_EQ(ReadServerSettings(TConfigIni(text), Folder, TSettingsReader::Dialog), saved)
            << text;
        for (const char* kept : {"X=1", "; only a comment", "[OTHER]", "A=1", "#INDEX=b.php"}) {
            if (old.find(kept) != std::string::npos) {
                EXPECT_NE(text.find(kept), std::string::npos);
            }
        }
    }
}

TEST_F(ConfigFolder, OptionWinsOverKeyOverTheModesValueOverTheDefault) {
    const TSettingKey& timeout = *FindSettingKey("SCRIPT_TIMEOUT");
    const TSettingKey& index = *FindSettingKey("index");
    struct Case {
        const char* name;
        std::string file;
        TSettingOverrides options;
        int32_t timeout;
        std::string index;
    };
    const Case kCases[] = {
        {"default", "[CONFIG]\n", {}, 5, "index.html"},
        {"the mode's value", "[CONFIG]\nAPPLICATION=1\n", {}, 60, "index.php index.html index.htm"},
        {"the key over the mode", "[CONFIG]\nAPPLICATION=1\nSCRIPT_TIMEOUT=7\nINDEX=\n", {}, 7, ""},
        {"the option over the key",
         "[CONFIG]\nAPPLICATION=1\nSCRIPT_TIMEOUT=7\n",
         {{&timeout, "9"}, {&index, "a.php"}},
         9,
         "a.php"},
        {"the mode switched on by its option",
         "[CONFIG]\n",
         {{FindSettingKey("APPLICATION"), "1"}},
         60,
         "index.php index.html index.htm"},
        {"the mode switched off by its option",
         "[CONFIG]\nAPPLICATION=1\n",
         {{FindSettingKey("APPLICATION"), "0"}},
         5,
         "index.html"},
        {"a key out of its range is no value",
         "[CONFIG]\nAPPLICATION=1\nSCRIPT_TIMEOUT=0\n",
         {},
         60,
         "index.php index.html index.htm"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const TServerSettings s =
            ReadServerSettings(TConfigIni(c.file), Folder, TSettingsReader::Dialog, c.options);
        EXPECT_EQ(s.ScriptTimeout, c.timeout);
        EXPECT_EQ(s.Index, c.index);
    }
    const TServerSettings mode = ReadServerSettings(TConfigIni("[CONFIG]\nAPPLICATION=1\n"), Folder,
                                                    TSettingsReader::Dialog);
    EXPECT_EQ(mode.Fallback, "/index.php");
    EXPECT_TRUE(mode.FolderRedirect);
    EXPECT_TRUE(mode.HidePrivate);
    EXPECT_EQ(mode.SessionPage, "/session");
    EXPECT_EQ(mode.PHPWorkers, ApplicationModeWorkers());
    EXPECT_GE(mode.PHPWorkers, 1);
    EXPECT_LE(mode.PHPWorkers, 8);
}

TEST(ConfigKeysTest, OneRangePerKeyForTheDialogAndTheOptions) {
    struct Case {
        const char* key;
        const char* value;
        bool accepted;
    };
    const Case kCases[] = {
        {"PHP_WORKERS", "0", true},
        {"PHP_WORKERS", "256", true},
        {"PHP_WORKERS", "257", false},
        {"PHP_WORKERS", "-1", false},
        {"PHP_WORKERS", "0x10", false},
        {"PORT", "65535", true},
        {"PORT", "65536", false},
        {"SCRIPT_TIMEOUT", "1", true},
        {"SCRIPT_TIMEOUT", "3600", true},
        {"SCRIPT_TIMEOUT", "3601", false},
        {"APPLICATION", "1", true},
        {"APPLICATION", "0", true},
        {"APPLICATION", "2", false},
        {"PHP_FASTCGI", "127.0.0.1:9000", true},
        {"PHP_FASTCGI", "[::1]:9000", true},
        {"PHP_FASTCGI", "unix:/run/php/fpm.sock", true},
        {"PHP_FASTCGI", "unix:fpm.sock", false},
        {"PHP_FASTCGI", "::1:9000", false},
        {"PHP_FASTCGI", "[127.0.0.1]:9000", false},
        {"PHP_FASTCGI", "host:0", false},
        {"PHP_FASTCGI", "", true},
        {"PHP_EXE", "", true},
        {"PHP_EXE", "/bin/sh", true},
        {"PHP_EXE", "/no/such/php-cgi", false},
        {"SESSION_PAGE", "", true},
        {"SESSION_PAGE", "session", false},
        {"INDEX", "index.php default.htm", true},
        {"INDEX", "sub/index.php", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        EXPECT_EQ(SettingValueProblem(*FindSettingKey(c.key), c.value).empty(), c.accepted);
    }
    // A file's value out of its range gives the default, as unreadable text does.
    EXPECT_EQ(ReadServerSettings(TConfigIni("[CONFIG]\nPHP_WORKERS=300\n"), "",
                                 TSettingsReader::ServerWindow)
                  .PHPWorkers,
              0);
    EXPECT_EQ(FindSettingKey("SCRIPT_TIMEOUT")->OptionName(), "--script-timeout");
}

TEST_F(ConfigFolder, AuthenticationEntryDecidesTheLastLine) {
    TServerSettings c = SampleConfig();
    c.RequireAuthentication = false;
    EXPECT_TRUE(ServerConfigText(c, "").ends_with("AUTH_PASSWORD=Secret Word\r\nREQ_AUTH=0\r\n"));
    // No entry selected: no line, and none of the old file's either.
    EXPECT_TRUE(ServerConfigText(c, "[CONFIG]\r\nREQ_AUTH=1\r\n", {"REQ_AUTH"})
                    .ends_with("AUTH_PASSWORD=Secret Word\r\n"));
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
    // The dialog saves what it read for the keys it has no field for.
    bool exists = false;
    TServerSettings c = ReadDialogConfig(Folder, exists);
    EXPECT_EQ(c.PHPIniPath, "/etc/php/8.2/cgi");
    WriteServerConfig(Folder, c);
    EXPECT_EQ(ReadServerWindowConfig(Folder).PHPIniPath, "/etc/php/8.2/cgi");
    // With no file before, the line is there and empty.
    fs::remove(ServerConfigPath(Folder));
    WriteServerConfig(Folder, ReadDialogConfig(Folder, exists));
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
