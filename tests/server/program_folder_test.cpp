#include "server/program_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "live_server.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

int ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// An installed prefix in a temporary folder: bin/, the sample root below
// share/veskara/www with upload.exe linked into lib/veskara, as installing
// lays it out.
class InstalledPrefix : public testing::Test {
  protected:
    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        FStartFolder = cwd;
        Prefix = Temp.Path() + "/prefix";
        Temp.Write("prefix/bin/veskara-server", "", true);
        Temp.Write("prefix/lib/veskara/upload.exe", "#!/bin/sh\necho upload\n", true);
        Temp.Write("prefix/share/veskara/www/index.html", "<p>sample</p>");
        Temp.Write("prefix/share/veskara/www/sub/page.php", "<?php echo 1;");
        ASSERT_EQ(::symlink("../../../lib/veskara/upload.exe",
                            (Prefix + "/share/veskara/www/upload.exe").c_str()),
                  0);
        Environment.Home = Temp.Path() + "/home";
    }
    void TearDown() override { ASSERT_EQ(::chdir(FStartFolder.c_str()), 0); }

    TProgramFolders Folders() const {
        return ProgramFoldersFor(Prefix + "/bin", true, Environment);
    }

    TempFolder Temp;
    std::string Prefix;
    TUserEnvironment Environment;

  private:
    std::string FStartFolder;
};

TEST(ProgramFolderTest, BaseFolderTakesOnlyAbsoluteValuesElseTheHomeDefault) {
    struct Case {
        const char* name;
        std::string value, home, result;
    };
    const Case kCases[] = {
        {"absolute value", "/x/conf", "/home/u", "/x/conf"},
        {"trailing slash and dots collapse", "/x/./conf/", "/home/u", "/x/conf/"},
        {"unset or empty", "", "/home/u", "/home/u/.config"},
        {"relative value", "conf", "/home/u", "/home/u/.config"},
        {"relative home gives nothing", "", "home", ""},
        {"no home gives nothing", "", "", ""},
        {"absolute value without a home", "/x", "", "/x"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BaseFolder(c.value, c.home, ".config"), c.result);
    }
}

TEST(ProgramFolderTest, BuildFolderKeepsEverythingBesideTheProgram) {
    TUserEnvironment environment;
    environment.Home = "/home/u";
    environment.ConfigHome = "/elsewhere";
    const TProgramFolders folders = ProgramFoldersFor("/src/build", false, environment);
    EXPECT_FALSE(folders.Installed);
    EXPECT_EQ(folders.ConfigFolder, "/src/build");
    EXPECT_EQ(folders.DataFolder, "/src/build");
    EXPECT_EQ(folders.WorkingFolder, "");
    EXPECT_EQ(PrepareProgramFolders(folders), "");
}

TEST_F(InstalledPrefix, InstalledBinFolderIsKnownByTheDataFolderBesideIt) {
    EXPECT_TRUE(IsInstalledProgramFolder(Prefix + "/bin"));
    EXPECT_TRUE(IsInstalledProgramFolder(Prefix + "/lib/../bin"));
    Temp.Write("other/bin/veskara", "", true);
    EXPECT_FALSE(IsInstalledProgramFolder(Temp.Path() + "/other/bin"));
    // A build folder has the share folder nowhere near it.
    EXPECT_FALSE(IsInstalledProgramFolder(Prefix));
    EXPECT_FALSE(IsInstalledProgramFolder(Prefix + "/share/veskara/www"));
}

TEST_F(InstalledPrefix, InstalledFoldersFollowTheBaseFoldersOrTheirDefaults) {
    Environment.DataHome = "relative/data";
    Environment.StateHome = Temp.Path() + "/state";
    const TProgramFolders folders = Folders();
    EXPECT_EQ(folders.ConfigFolder, Temp.Path() + "/home/.config/veskara");
    EXPECT_EQ(folders.DataFolder, Temp.Path() + "/home/.local/share/veskara");
    EXPECT_EQ(folders.WorkingFolder, Temp.Path() + "/state/veskara");
    EXPECT_EQ(folders.SampleRoot, Prefix + "/share/veskara/www");

    // An unusable HOME falls back to the user database's home.
    Environment.Home = "";
    Environment.PasswdHome = "/var/home/u";
    EXPECT_EQ(Folders().ConfigFolder, "/var/home/u/.config/veskara");
}

TEST_F(InstalledPrefix, FirstStartMakesPrivateFoldersCopiesTheRootAndWorksInTheStateFolder) {
    const TProgramFolders folders = Folders();
    ASSERT_EQ(PrepareProgramFolders(folders), "");

    for (const std::string& folder :
         {folders.ConfigFolder, folders.DataFolder, folders.WorkingFolder,
          folders.WorkingFolder + "/logs", folders.WorkingFolder + "/upload"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(ModeOf(folder), 0700);
    }
    const std::string root = folders.DataFolder + "/www";
    EXPECT_EQ(ReadAll(root + "/index.html"), "<p>sample</p>");
    EXPECT_EQ(ReadAll(root + "/sub/page.php"), "<?php echo 1;");
    // The linked program arrives as a file of its own that can still run.
    struct stat st {};
    ASSERT_EQ(::lstat((root + "/upload.exe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);
    EXPECT_EQ(ReadAll(root + "/upload.exe"), "#!/bin/sh\necho upload\n");
    EXPECT_FALSE(std::ifstream(folders.DataFolder + "/www.partial").good());

    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), folders.WorkingFolder);
}

TEST_F(InstalledPrefix, LaterStartsKeepTheUsersWebRoot) {
    const TProgramFolders folders = Folders();
    ASSERT_EQ(PrepareProgramFolders(folders), "");
    const std::string index = folders.DataFolder + "/www/index.html";
    std::ofstream(index, std::ios::trunc) << "<p>mine</p>";
    ::unlink((folders.DataFolder + "/www/sub/page.php").c_str());

    ASSERT_EQ(PrepareProgramFolders(folders), "");
    EXPECT_EQ(ReadAll(index), "<p>mine</p>");
    EXPECT_FALSE(std::ifstream(folders.DataFolder + "/www/sub/page.php").good());
}

TEST_F(InstalledPrefix, CopyCutShortIsMadeAgainAtTheNextStart) {
    const TProgramFolders folders = Folders();
    Temp.Write("home/.local/share/veskara/www.partial/index.html", "half");
    ASSERT_EQ(PrepareProgramFolders(folders), "");
    EXPECT_EQ(ReadAll(folders.DataFolder + "/www/index.html"), "<p>sample</p>");
    EXPECT_FALSE(std::ifstream(folders.DataFolder + "/www.partial/index.html").good());
}

TEST_F(InstalledPrefix, FailuresNameTheFolderAndLeaveNoRootBehind) {
    // No home at all: nowhere to keep the settings.
    Environment.Home = "";
    EXPECT_NE(PrepareProgramFolders(Folders()).find("HOME"), std::string::npos);

    // A file where the settings folder should be.
    Environment.Home = Temp.Path() + "/home";
    Temp.Write("home/.config/veskara", "not a folder");
    const std::string failure = PrepareProgramFolders(Folders());
    EXPECT_NE(failure.find(Temp.Path() + "/home/.config/veskara"), std::string::npos) << failure;

    // A sample root that is not there fails the copy instead of serving nothing.
    Environment.ConfigHome = Temp.Path() + "/conf";
    ASSERT_EQ(::rename((Prefix + "/share/veskara/www").c_str(), (Temp.Path() + "/moved").c_str()),
              0);
    const std::string copy = PrepareProgramFolders(Folders());
    EXPECT_NE(copy.find("cannot copy the sample web root"), std::string::npos) << copy;
    EXPECT_EQ(ModeOf(Folders().DataFolder + "/www"), -1);
    EXPECT_EQ(ModeOf(Folders().DataFolder + "/www.partial"), -1);
}

TEST_F(InstalledPrefix, HelpSaysWhereTheFilesAre) {
    const TProgramFolders folders = Folders();
    const std::string help = ProgramFoldersHelp(folders);
    for (const std::string& path :
         {folders.ConfigFolder + "/server.conf", folders.DataFolder + "/www",
          folders.WorkingFolder + "/logs/server.log", folders.WorkingFolder + "/upload/"}) {
        SCOPED_TRACE(path);
        EXPECT_NE(help.find(path), std::string::npos) << help;
    }
}

}  // namespace
