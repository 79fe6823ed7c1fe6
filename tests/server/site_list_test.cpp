#include "server/site_list.h"

#include <gtest/gtest.h>

#include <string>

#include "live_server.h"

namespace {

TEST(SiteList, EachFolderNamedByALabelIsASiteAndOthersAreSkippedWithAReason) {
    TempFolder temp;
    temp.Write("sites/blog/index.html", "<p>blog</p>");
    temp.Write("sites/Shop/index.php", "<?php echo 1;");
    temp.Write("sites/laravel/public/index.php", "<?php echo 1;");
    temp.Write("sites/laravel/artisan", "");
    temp.Write("sites/both/index.php", "");
    temp.Write("sites/both/index.html", "");
    temp.Write("sites/conf/index.php", "");
    temp.Write("sites/conf/.veskara.conf", "[CONFIG]\nAPPLICATION=0\n");
    temp.Write("sites/my_site/index.html", "");
    temp.Write("sites/-dash/index.html", "");
    temp.Write("sites/a.b/index.html", "");
    temp.Write("sites/notes.txt", "not a folder");
    const TSiteList list = ScanSites(temp.Path() + "/sites/");
    std::vector<std::string> names;
    for (const auto& site : list.Sites) names.push_back(site.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"blog", "both", "conf", "laravel", "shop"}));
    EXPECT_EQ(list.Skipped.size(), 3u);
    for (const auto& line : list.Skipped)
        EXPECT_NE(line.find("no DNS label"), std::string::npos) << line;

    const std::string sites = temp.Path() + "/sites";
    EXPECT_EQ(list.Find("SHOP")->Folder, sites + "/Shop");
    EXPECT_TRUE(list.Find("shop")->ApplicationByItself);
    EXPECT_FALSE(list.Find("blog")->ApplicationByItself);
    EXPECT_FALSE(list.Find("both")->ApplicationByItself);
    // A site's own settings decide its mode.
    EXPECT_FALSE(list.Find("conf")->ApplicationByItself);
    EXPECT_EQ(list.Find("conf")->ConfigPath, sites + "/conf/.veskara.conf");
    EXPECT_EQ(list.Find("laravel")->Root, sites + "/laravel/public");
    EXPECT_TRUE(list.Find("laravel")->ApplicationByItself);
    EXPECT_EQ(list.Find("blog")->Root, sites + "/blog");
    EXPECT_EQ(list.Find("nothing"), nullptr);
}

TEST(SiteList, NoFolderMeansNoSites) {
    EXPECT_TRUE(ScanSites("").Sites.empty());
    EXPECT_TRUE(ScanSites("/nonexistent/sites").Sites.empty());
}

TEST(SiteList, TheHostNamesASiteOnlyBelowLocalhost) {
    struct Case {
        const char* host;
        const char* name;
        bool unmatchable;
    };
    const Case cases[] = {
        {"blog.localhost", "blog", false},
        {"blog.localhost:8080", "blog", false},
        {"Blog.LocalHost.", "blog", false},
        {"blog.localhost.:443", "blog", false},
        {"localhost", "", false},
        {"localhost:8080", "", false},
        {"", "", false},
        {"127.0.0.1:8080", "", false},
        {"[::1]:8080", "", false},
        {"devbox", "", false},
        {"example.com", "", false},
        {"a.blog.localhost", "", true},
        {"my_site.localhost", "", true},
        {".localhost", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const THostSite site = SiteOfHost(c.host);
        EXPECT_EQ(site.Name, c.name);
        EXPECT_EQ(site.Unmatchable, c.unmatchable);
    }
}

}  // namespace

namespace {

TEST(SiteTable, EachSiteGetsTheServersSettingsWithItsRootAndItsModesKeys) {
    TempFolder temp;
    temp.Write("sites/plain/index.html", "");
    temp.Write("sites/app/index.php", "");
    temp.Write("sites/conf/index.php", "");
    temp.Write("sites/conf/.veskara.conf",
               "[CONFIG]\nSCRIPT_TIMEOUT=30\nFALLBACK=/router.php\nROOT=/etc\nPHP_EXE=/bin/sh\n");
    TServerSettings base;
    base.Root = temp.Path() + "/www";
    base.PHPExePath = "/usr/bin/php-cgi";
    base.ScriptTimeout = 7;
    std::vector<std::string> ignored;
    const auto table = MakeSiteTable(ScanSites(temp.Path() + "/sites"), base, temp.Path(), ignored);
    ASSERT_EQ(table->Sites.size(), 3u);

    const TServerSettings& plain = *table->Find("plain")->Settings;
    EXPECT_EQ(plain.Root, temp.Path() + "/sites/plain");
    EXPECT_EQ(plain.ScriptTimeout, 7);  // the server's own
    EXPECT_FALSE(plain.Application);

    const TServerSettings& app = *table->Find("app")->Settings;
    EXPECT_TRUE(app.Application);
    EXPECT_EQ(app.Fallback, "/index.php");
    EXPECT_EQ(app.ScriptTimeout, 60);

    // Its own file: what it names, defaults for the rest, nothing beyond its keys.
    const TServerSettings& conf = *table->Find("conf")->Settings;
    EXPECT_FALSE(conf.Application);
    EXPECT_EQ(conf.ScriptTimeout, 30);
    EXPECT_EQ(conf.Fallback, "/router.php");
    EXPECT_EQ(conf.Index, "index.html");
    EXPECT_EQ(conf.Root, temp.Path() + "/sites/conf");
    EXPECT_EQ(conf.PHPExePath, "/usr/bin/php-cgi");
    ASSERT_EQ(ignored.size(), 2u);
    EXPECT_NE(ignored[0].find("may not set ROOT"), std::string::npos) << ignored[0];
    EXPECT_NE(ignored[1].find("may not set PHP_EXE"), std::string::npos) << ignored[1];
}

}  // namespace
