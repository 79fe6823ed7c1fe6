#include "server/request_route.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/platform/file_system.h"
#include "live_server.h"
#include "server/server_config.h"

namespace {

// The decision alone, as a recorder or another gateway would ask for it: the
// kind, the file, and how the path splits around a script.
TEST(RequestRoute, NamesTheKindTheFileAndTheSplitOfThePath) {
    TempFolder tmp;
    const std::string root = tmp.Path() + "/www";
    tmp.Write("www/info.php", "<?php");
    tmp.Write("www/cgi/tool.exe", "", true);
    tmp.Write("www/docs/index.html", "<p>docs</p>");
    tmp.Write("www/dir.php/readme.txt", "readme");
    tmp.Write("www/.hidden", "served when nothing is hidden");
    tmp.Write("outside.exe", "", true);
    tmp.Write("outside.php", "<?php");
    std::filesystem::create_directories(root + "/empty");
    tmp.Write("outside.txt", "secret");
    tmp.Write("www-other/x.html", "next door");
    tmp.Write("www/index.html", "<p>home</p>");
    const std::string php = tmp.Write("php-cgi", "", true);
    struct Case {
        const char* path;
        TRouteKind kind;
        TRouteNote note;
        std::string file, scriptName, pathInfo;
    };
    const Case kCases[] = {
        {"/info.php", TRouteKind::PHP, TRouteNote::None, "/info.php", "/info.php", ""},
        {"/info.php/", TRouteKind::PHP, TRouteNote::None, "/info.php", "/info.php", "/"},
        {"/./x/../info.php//a/b", TRouteKind::PHP, TRouteNote::None, "/info.php", "/info.php",
         "/a/b"},
        {"/cgi/tool.exe/extra", TRouteKind::Program, TRouteNote::None, "/cgi/tool.exe",
         "/cgi/tool.exe", "/extra"},
        {"/cgi/Tool.exe", TRouteKind::NotFound, TRouteNote::ScriptMissing, "/cgi/Tool.exe", "", ""},
        {"/docs", TRouteKind::File, TRouteNote::FolderIndex, "/docs/index.html", "", ""},
        {"/empty/", TRouteKind::NotFound, TRouteNote::FolderWithoutIndex, "/empty/", "", ""},
        {"/dir.php/readme.txt", TRouteKind::File, TRouteNote::None, "/dir.php/readme.txt", "", ""},
        {"/dir.php", TRouteKind::NotFound, TRouteNote::ScriptMissing, "/dir.php", "", ""},
        {"/Session/x", TRouteKind::SessionPage, TRouteNote::None, "", "", ""},
        {"/session.exe", TRouteKind::NotFound, TRouteNote::ScriptMissing, "/session.exe", "", ""},
        {"/.hidden", TRouteKind::File, TRouteNote::None, "/.hidden", "", ""},
        // Outside the root nothing is looked at: a script's name or a missing
        // file gets the same 403 as an existing one.
        {"/../outside.exe/x", TRouteKind::Denied, TRouteNote::OutsideRoot, "/../outside.exe/x", "",
         ""},
        {"/../outside.php", TRouteKind::Denied, TRouteNote::OutsideRoot, "/../outside.php", "", ""},
        {"/../nothing.php", TRouteKind::Denied, TRouteNote::OutsideRoot, "/../nothing.php", "", ""},
        {"/../outside.txt", TRouteKind::Denied, TRouteNote::OutsideRoot, "/../outside.txt", "", ""},
        {"/../missing.txt", TRouteKind::Denied, TRouteNote::OutsideRoot, "/../missing.txt", "", ""},
        {"/../www-other/x.html", TRouteKind::Denied, TRouteNote::OutsideRoot,
         "/../www-other/x.html", "", ""},
        {"/../www", TRouteKind::File, TRouteNote::FolderIndex, "/index.html", "", ""},
        {"/../session", TRouteKind::Denied, TRouteNote::OutsideRoot, "/../session", "", ""},
        {"/missing.html", TRouteKind::NotFound, TRouteNote::None, "/missing.html", "", ""},
    };
    for (const std::string& rootText : {root, root + "/"}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(rootText + " " + c.path);
            const TRequestRoute route = RouteRequest(rootText, c.path, php);
            EXPECT_EQ(RouteName(route.Kind), std::string(RouteName(c.kind)));
            EXPECT_EQ(route.Note, c.note);
            if (!c.file.empty()) {
                EXPECT_EQ(route.Path, ExpandFileName(root + c.file));
            }
            EXPECT_EQ(route.ScriptName, c.scriptName);
            EXPECT_EQ(route.PathInfo, c.pathInfo);
            EXPECT_FALSE(route.Steps.empty());
        }
    }
}

TEST(RequestRoute, PhpNeedsAnInterpreterToCountAsAScript) {
    TempFolder tmp;
    const std::string root = tmp.Path() + "/www";
    tmp.Write("www/info.php", "<?php");
    // No interpreter configured: the document is a file like any other.
    EXPECT_EQ(RouteRequest(root, "/info.php", "").Kind, TRouteKind::File);
    // One configured but missing: the script is not found, for the interpreter.
    const TRequestRoute missing = RouteRequest(root, "/info.php", tmp.Path() + "/no-php-cgi");
    EXPECT_EQ(missing.Kind, TRouteKind::NotFound);
    EXPECT_EQ(missing.Note, TRouteNote::InterpreterMissing);
    EXPECT_EQ(missing.Path, tmp.Path() + "/no-php-cgi");
}

// An application laid out as PHP applications are: index.php at the root and
// as a folder's index, private folders, dotted files, a folder of plain pages.
class ApplicationRoute : public ::testing::Test {
  protected:
    void SetUp() override {
        Root = Tmp.Path() + "/www";
        Tmp.Write("www/index.php", "<?php");
        Tmp.Write("www/docs/index.html", "<p>docs</p>");
        Tmp.Write("www/docs/page.html", "<p>page</p>");
        Tmp.Write("www/admin/index.php", "<?php");
        Tmp.Write("www/inc/lib.php", "<?php");
        Tmp.Write("www/inc/.htaccess",
                  "<IfModule mod_authz_core.c>\n    Require all denied\n</IfModule>\n");
        Tmp.Write("www/conf/local.php", "<?php");
        Tmp.Write("www/conf/.htaccess", "<Files \"*.bak\">\n  Deny from all\n</Files>\n");
        Tmp.Write("www/.env", "SECRET=1");
        Tmp.Write("www/.git/config", "[core]");
        Tmp.Write("www/.well-known/security.txt", "Contact: x");
        Tmp.Write("secret.txt", "outside");
        Php = Tmp.Write("php-cgi", "", true);
        TServerSettings settings;
        UseApplicationMode(settings);
        Application = RoutePolicyOf(settings);
    }

    TRequestRoute Route(const char* method, const char* target, const TRoutePolicy& policy) {
        const std::string_view t(target);
        Path = t.substr(0, t.find('?'));
        return RouteRequest(Root, TRouteRequest{method, Path, t}, Php, policy);
    }

    TempFolder Tmp;
    std::string Root, Php, Path;
    TRoutePolicy Application;
};

TEST_F(ApplicationRoute, ThePolicyChoosesIndexFrontControllerRedirectAndPrivatePaths) {
    using K = TRouteKind;
    using N = TRouteNote;
    struct Case {
        const char* method;
        const char* target;
        K kind;
        N note;
        std::string file, scriptName, location;
        std::vector<std::string> steps;  // checked when given
    };
    const Case kCases[] = {
        {"GET", "/", K::PHP, N::FolderIndex, "/index.php", "/index.php", "", {}},
        {"GET",
         "/docs/",
         K::File,
         N::FolderIndex,
         "/docs/index.html",
         "",
         "",
         {"folder /docs/", "index.php not there", "index.html served"}},
        {"GET", "/admin/", K::PHP, N::FolderIndex, "/admin/index.php", "/admin/index.php", "", {}},
        {"GET",
         "/blog/hello",
         K::PHP,
         N::FrontController,
         "/index.php",
         "/index.php",
         "",
         {"no file /blog/hello", "no folder", "front controller /index.php (FALLBACK)"}},
        {"GET",
         "/api/users/7?x=%41",
         K::PHP,
         N::FrontController,
         "/index.php",
         "/index.php",
         "",
         {}},
        // A script's name still gets the script page, not the application.
        {"GET", "/missing.php", K::NotFound, N::ScriptMissing, "/missing.php", "", "", {}},
        {"GET", "/docs?a=1", K::Redirect, N::FolderRedirect, "/docs", "", "/docs/?a=1", {}},
        {"GET", "//docs", K::Redirect, N::FolderRedirect, "/docs", "", "/docs/", {}},
        {"GET", "/docs/page.html", K::File, N::None, "/docs/page.html", "", "", {}},
        {"GET", "/.env", K::NotFound, N::HiddenPath, "/.env", "", "", {}},
        {"GET", "/.git/config", K::NotFound, N::HiddenPath, "/.git/config", "", "", {}},
        {"GET", "/docs/.x/../page.html", K::File, N::None, "/docs/page.html", "", "", {}},
        {"GET",
         "/.well-known/security.txt",
         K::File,
         N::None,
         "/.well-known/security.txt",
         "",
         "",
         {}},
        {"GET",
         "/inc/lib.php",
         K::Denied,
         N::PrivateFolder,
         "/inc/lib.php",
         "",
         "",
         {"/inc/.htaccess denies all below it (HIDE_PRIVATE)"}},
        {"GET", "/inc", K::Denied, N::PrivateFolder, "/inc", "", "", {}},
        {"GET", "/inc/missing", K::Denied, N::PrivateFolder, "/inc/missing", "", "", {}},
        {"GET", "/conf/local.php", K::PHP, N::None, "/conf/local.php", "/conf/local.php", "", {}},
        {"GET", "/session", K::SessionPage, N::None, "", "", "", {}},
        {"GET", "/SESSION", K::SessionPage, N::None, "", "", "", {}},
        {"GET", "/sessions", K::PHP, N::FrontController, "/index.php", "/index.php", "", {}},
        {"OPTIONS", "*", K::Options, N::None, "", "", "", {}},
        {"OPTIONS", "/docs/page.html", K::Options, N::None, "/docs/page.html", "", "", {}},
        {"PUT", "/docs/page.html", K::MethodNotAllowed, N::None, "/docs/page.html", "", "", {}},
        {"DELETE", "/session", K::MethodNotAllowed, N::None, "", "", "", {}},
        {"DELETE", "/api/users/7", K::PHP, N::FrontController, "/index.php", "/index.php", "", {}},
        {"PATCH", "/conf/local.php", K::PHP, N::None, "/conf/local.php", "/conf/local.php", "", {}},
        {"PUT",
         "/nothing.txt/x.php",
         K::NotFound,
         N::ScriptMissing,
         "/nothing.txt/x.php",
         "",
         "",
         {}},
        {"GET", "/../secret.txt", K::Denied, N::OutsideRoot, "/../secret.txt", "", "", {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const TRequestRoute route = Route(c.method, c.target, Application);
        EXPECT_EQ(RouteName(route.Kind), std::string(RouteName(c.kind)));
        EXPECT_EQ(route.Note, c.note);
        if (!c.file.empty()) {
            EXPECT_EQ(route.Path, ExpandFileName(Root + c.file));
        }
        EXPECT_EQ(route.ScriptName, c.scriptName);
        EXPECT_EQ(route.PathInfo, "");
        EXPECT_EQ(route.Location, c.location);
        if (!c.steps.empty()) {
            EXPECT_EQ(route.Steps, c.steps);
        }
    }
}

TEST_F(ApplicationRoute, EachRuleWorksAloneAndTheDefaultsKeepThePlainRules) {
    const TRoutePolicy plain;
    EXPECT_EQ(Route("GET", "/", plain).Note, TRouteNote::FolderWithoutIndex);
    EXPECT_EQ(Route("GET", "/", plain).Detail, "index.html");
    EXPECT_EQ(Route("GET", "/blog/hello", plain).Kind, TRouteKind::NotFound);
    EXPECT_EQ(Route("GET", "/docs", plain).Kind, TRouteKind::File);
    EXPECT_EQ(Route("GET", "/.env", plain).Kind, TRouteKind::File);
    EXPECT_EQ(Route("GET", "/inc/lib.php", plain).Kind, TRouteKind::PHP);
    EXPECT_EQ(Route("GET", "/sessions", plain).Kind, TRouteKind::SessionPage);
    EXPECT_EQ(Route("PUT", "/docs/page.html", plain).Kind, TRouteKind::File);

    TRoutePolicy front;
    front.FrontController = "/index.php";
    EXPECT_EQ(Route("GET", "/blog/hello", front).Note, TRouteNote::FrontController);
    // A folder is not a path that names nothing.
    EXPECT_EQ(Route("GET", "/", front).Note, TRouteNote::FolderWithoutIndex);
    front.FrontController = "/app.php";
    const TRequestRoute absent = Route("GET", "/blog/hello", front);
    EXPECT_EQ(absent.Kind, TRouteKind::NotFound);
    EXPECT_EQ(absent.Steps.back(), "front controller /app.php not there (FALLBACK)");

    TRoutePolicy index;
    index.IndexNames = TRoutePolicy::IndexList("  default.htm\tindex.php ");
    EXPECT_EQ(index.IndexNames, (std::vector<std::string>{"default.htm", "index.php"}));
    EXPECT_EQ(Route("GET", "/", index).Kind, TRouteKind::PHP);

    TRoutePolicy climbing;
    climbing.IndexNames = {"../secret.txt", "index.php"};
    EXPECT_EQ(Route("GET", "/", climbing).Path, Root + "/index.php");

    TRoutePolicy off;
    off.SessionPage.clear();
    EXPECT_EQ(Route("GET", "/session", off).Kind, TRouteKind::NotFound);
}

TEST(HtaccessDeniesAll, OnlyADenialOutsideEveryNarrowingSectionCounts) {
    struct Case {
        const char* name;
        const char* text;
        bool denies;
    };
    const Case kCases[] = {
        {"old form", "Order allow,deny\nDeny from all\n", true},
        {"new form, any case and blanks", "  require   ALL Denied\r\n", true},
        {"inside IfModule", "<IfModule mod_authz_core.c>\n  Require all denied\n</IfModule>\n",
         true},
        {"inside Files", "<Files \"x.txt\">\nDeny from all\n</Files>\n", false},
        {"inside FilesMatch", "<FilesMatch \"\\.bak$\">\nRequire all denied\n</FilesMatch>", false},
        {"inside Location", "<Location /x>\nDeny from all\n</Location>", false},
        {"inside If", "<If \"%{HTTPS} == 'off'\">\nRequire all denied\n</If>", false},
        {"inside Limit", "<Limit PUT>\nDeny from all\n</Limit>", false},
        {"Files around IfModule",
         "<Files ~ \"^([\\._]ht|README$)\">\n  <IfModule mod_authz_core.c>\n    Require all "
         "denied\n  </IfModule>\n  <IfModule !mod_authz_core.c>\n    Deny from all\n  "
         "</IfModule>\n</Files>\n",
         false},
        {"after a section closed", "<Files x>\nDeny from all\n</Files>\nDeny from all\n", true},
        {"a comment", "# Deny from all\n", false},
        {"some addresses only", "Deny from 10.0.0.1\nRequire all granted\n", false},
        {"empty", "", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HtaccessDeniesAll(c.text), c.denies);
    }
}

TEST(FolderRedirectLocation, KeepsThePathAndQueryAsSentAndNeverAHostOrALineBreak) {
    struct Case {
        const char* target;
        const char* location;
    };
    const Case kCases[] = {
        {"/docs", "/docs/"},
        {"/a%20b/c?x=1&y=%41", "/a%20b/c/?x=1&y=%41"},
        {"//evil.example/docs", "/evil.example/docs/"},
        {"/\\evil.example", "/evil.example/"},
        {"\\\\evil.example", "/evil.example/"},
        {"http://evil.example/docs?q", "/docs/?q"},
        {"http://evil.example", "/"},
        {"/a%0d%0aSet-Cookie:x", "/a%0d%0aSet-Cookie:x/"},
        {"/a b\x01\x7f", "/a%20b%01%7F/"},
        {"/caf\xc3\xa9?q=\r\n", "/caf%C3%A9/?q=%0D%0A"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(FolderRedirectLocation(c.target), c.location);
    }
}

TEST(RootLayoutNotice, NamesWhatServesAnApplicationThePlainRulesWouldNot) {
    TempFolder tmp;
    const TRoutePolicy plain;
    TRoutePolicy application;
    application.IndexNames = {"index.php", "index.html", "index.htm"};

    tmp.Write("app/index.php", "<?php");
    const std::string app = tmp.Path() + "/app";
    EXPECT_NE(RootLayoutNotice(app, plain).find("APPLICATION=1"), std::string::npos);
    EXPECT_EQ(RootLayoutNotice(app, application), "");

    tmp.Write("both/index.php", "<?php");
    tmp.Write("both/index.html", "<p>");
    EXPECT_EQ(RootLayoutNotice(tmp.Path() + "/both", plain), "");

    tmp.Write("framework/public/index.php", "<?php");
    const std::string framework = tmp.Path() + "/framework";
    const std::string notice = RootLayoutNotice(framework + "/", plain);
    EXPECT_NE(notice.find(framework + "/public the web root"), std::string::npos) << notice;
    EXPECT_NE(notice.find("application mode"), std::string::npos) << notice;
    EXPECT_EQ(RootLayoutNotice(framework, application).find("application mode"), std::string::npos);

    EXPECT_EQ(RootLayoutNotice(tmp.Path() + "/nothing", plain), "");
}

}  // namespace
