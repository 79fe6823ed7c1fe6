#include "cgi/php_scan_folder.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "cgi/cgi_output.h"
#include "cgi/cgi_process.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPhp = "/usr/bin/php-cgi";

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> Split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text + by) {
        if (c != by) {
            part.push_back(c);
            continue;
        }
        while (!part.empty() && (part.back() == ' ' || part.back() == '\n')) part.pop_back();
        while (!part.empty() && (part.front() == ' ' || part.front() == '\n')) part.erase(0, 1);
        if (!part.empty()) parts.push_back(part);
        part.clear();
    }
    return parts;
}

class PhpScanFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access(kPhp, X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
        char pattern[] = "/tmp/veskara-scan-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FDir = pattern;
        WriteFile(FDir / "page.php",
                  "<?php echo ini_get('precision'), '|', ini_get('default_charset'), '|', "
                  "str_replace(\"\\n\", '', (string)php_ini_scanned_files()), '|', "
                  "implode(',', get_loaded_extensions(false)), '|', "
                  "implode(',', get_loaded_extensions(true));");
    }
    void TearDown() override {
        if (!FDir.empty()) fs::remove_all(FDir);
    }
    // The page run by php-cgi with that PHP_INI_SCAN_DIR (none: PHP's own),
    // as its pieces: precision, charset, scanned files, extensions, Zend extensions.
    std::vector<std::string> Run(const std::optional<std::string>& scanDir) {
        TCGIProcessRequest request;
        request.Program = kPhp;
        request.Environment = {"GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=GET",
                               "SCRIPT_FILENAME=" + (FDir / "page.php").string(),
                               "REDIRECT_STATUS=200"};
        if (scanDir) request.Environment.push_back("PHP_INI_SCAN_DIR=" + *scanDir);
        request.TimeOutMs = 20000;
        TCGIProcessResult result = RunCGIProcess(request);
        std::string body = SplitCGIOutput(std::move(result.Output)).Body;
        std::vector<std::string> pieces;
        std::string piece;
        for (char c : body + "|") {
            if (c == '|') {
                pieces.push_back(piece);
                piece.clear();
            } else {
                piece.push_back(c);
            }
        }
        pieces.resize(5);
        return pieces;
    }
    fs::path FDir;
};

TEST_F(PhpScanFolderTest, MirrorLeavesOutXdebugsFileAndFollowsItsFolder) {
    const fs::path source = FDir / "conf.d";
    fs::create_directory(source);
    WriteFile(source / "10-a.ini", "precision=7\n");
    // Stands for Debian's file: its setting must never reach PHP.
    WriteFile(source / "20-xdebug.ini", "default_charset=from-xdebug\n");
    WriteFile(source / "notes.txt", "precision=3\n");
    TPhpScanFolder scan((FDir / "mirror").string(), source.string());

    const auto dir = scan.ScanDirFor(kPhp);
    ASSERT_TRUE(dir.has_value()) << scan.Problem();
    EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms::owner_all);
    auto seen = Run(dir);
    EXPECT_EQ(seen[0], "7");
    EXPECT_NE(seen[1], "from-xdebug");
    EXPECT_EQ(Split(seen[2], ','), std::vector<std::string>{*dir + "/10-a.ini"});
    EXPECT_EQ(scan.SourceOf(*dir + "/10-a.ini"), (source / "10-a.ini").string());
    EXPECT_EQ(scan.SourceOf("/etc/php.ini"), "/etc/php.ini");

    // A file's new content reaches PHP through its link; files that come and
    // go reach the mirror at its next use.
    WriteFile(source / "10-a.ini", "precision=9\n");
    EXPECT_EQ(Run(scan.ScanDirFor(kPhp))[0], "9");
    fs::remove(source / "10-a.ini");
    WriteFile(source / "30-b.ini", "default_charset=from-b\n");
    seen = Run(scan.ScanDirFor(kPhp));
    EXPECT_EQ(seen[0], "14");
    EXPECT_EQ(seen[1], "from-b");
    EXPECT_EQ(Split(seen[2], ','), std::vector<std::string>{*dir + "/30-b.ini"});
}

TEST_F(PhpScanFolderTest, TheServersOwnScanDirIsMirroredInItsOrder) {
    const std::string own = AskPhpBuild(kPhp, 20000).ScanFolder;
    ASSERT_FALSE(own.empty());
    const std::string a = (FDir / "a").string(), b = (FDir / "b").string();
    fs::create_directory(a);
    fs::create_directory(b);
    WriteFile(FDir / "a" / "50-a.ini", "precision=5\n");
    // Read after a's: PHP takes the last value it reads.
    WriteFile(FDir / "b" / "10-b.ini", "precision=6\n");
    struct Case {
        const char* name;
        std::optional<std::string> user;
        std::vector<std::string> sources;
        const char* precision;
    };
    const Case cases[] = {
        {"unset: the interpreter's own", std::nullopt, {own}, "14"},
        {"empty: no scan folder at all", std::string(), {}, "14"},
        {"in its order", a + ":" + b, {a, b}, "6"},
        {"the other way round", b + ":" + a, {b, a}, "5"},
        {"an empty entry is the interpreter's own", ":" + a, {own, a}, "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPhpScanFolder scan((FDir / "mirror").string(), c.user);
        EXPECT_EQ(scan.SourceFoldersFor(kPhp),
                  c.user && c.user->empty() ? std::vector<std::string>{own} : c.sources);
        const auto dir = scan.ScanDirFor(kPhp);
        ASSERT_TRUE(dir.has_value()) << scan.Problem();
        EXPECT_EQ(Split(*dir, ':').size(), c.sources.size());
        EXPECT_EQ(Run(dir)[0], c.precision);
    }
}

TEST_F(PhpScanFolderTest, AnInterpreterThatCannotBeAskedGetsNoMirrorAndSaysWhy) {
    TPhpScanFolder scan((FDir / "mirror").string(), std::nullopt);
    const std::string missing = (FDir / "no-php-cgi").string();
    EXPECT_FALSE(scan.ScanDirFor(missing).has_value());
    EXPECT_NE(scan.Problem().find(missing), std::string::npos) << scan.Problem();
    // Told once, not for every request that finds it again.
    EXPECT_EQ(scan.ProblemToTell(), scan.Problem());
    EXPECT_FALSE(scan.ScanDirFor(missing).has_value());
    EXPECT_EQ(scan.ProblemToTell(), "");
    EXPECT_EQ(scan.XdebugExtensionFor(missing), "");
}

// The machine's own PHP, with Debian's php-xdebug installed: the mirror
// loads every extension PHP's own folder loads, Xdebug alone excepted.
TEST_F(PhpScanFolderTest, TheMachinesPhpRunsWithoutXdebugAndWithAllElse) {
    TPhpScanFolder scan((FDir / "mirror").string(), std::nullopt);
    const std::string own = AskPhpBuild(kPhp, 20000).ScanFolder;
    bool installed = false;
    for (const auto& entry : fs::directory_iterator(own))
        installed = installed || IsXdebugIni(entry.path().filename().string());
    if (!installed) GTEST_SKIP() << "php-xdebug is not installed (no xdebug.ini in " << own << ")";
    EXPECT_NE(scan.XdebugExtensionFor(kPhp), "");

    const auto withOwn = Run(std::nullopt);
    const auto dir = scan.ScanDirFor(kPhp);
    ASSERT_TRUE(dir.has_value()) << scan.Problem();
    const auto withMirror = Run(dir);
    auto zendOwn = Split(withOwn[4], ',');
    ASSERT_NE(std::find(zendOwn.begin(), zendOwn.end(), "Xdebug"), zendOwn.end());
    zendOwn.erase(std::find(zendOwn.begin(), zendOwn.end(), "Xdebug"));
    EXPECT_EQ(Split(withMirror[4], ','), zendOwn);
    auto plainOwn = Split(withOwn[3], ',');
    plainOwn.erase(std::remove(plainOwn.begin(), plainOwn.end(), "xdebug"), plainOwn.end());
    EXPECT_EQ(Split(withMirror[3], ','), plainOwn);
    // Each scanned file stands for one of PHP's own folder, none of them Xdebug's.
    const auto scanned = Split(withMirror[2], ',');
    EXPECT_EQ(scanned.size() + 1, Split(withOwn[2], ',').size());
    for (const std::string& file : scanned) {
        EXPECT_EQ(scan.SourceOf(file).rfind(own + "/", 0), 0u) << file;
        EXPECT_FALSE(IsXdebugIni(file)) << file;
    }
}

}  // namespace
