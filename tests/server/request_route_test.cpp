#include "server/request_route.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/platform/file_system.h"
#include "live_server.h"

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
    tmp.Write("outside.exe", "", true);
    tmp.Write("outside.txt", "secret");
    tmp.Write("www-other/x.html", "next door");
    tmp.Write("www/index.html", "<p>home</p>");
    const std::string php = tmp.Write("php-cgi", "", true);
    struct Case {
        const char* path;
        TRouteKind kind;
        std::string file, scriptName, pathInfo;
    };
    const Case kCases[] = {
        {"/info.php", TRouteKind::PHP, "/info.php", "/info.php", ""},
        {"/info.php/", TRouteKind::PHP, "/info.php", "/info.php", "/"},
        {"/./x/../info.php//a/b", TRouteKind::PHP, "/info.php", "/info.php", "/a/b"},
        {"/cgi/tool.exe/extra", TRouteKind::Program, "/cgi/tool.exe", "/cgi/tool.exe", "/extra"},
        {"/cgi/Tool.exe", TRouteKind::ScriptNotFound, "", "", ""},
        {"/docs", TRouteKind::File, "/docs/index.html", "", ""},
        {"/dir.php/readme.txt", TRouteKind::File, "/dir.php/readme.txt", "", ""},
        {"/dir.php", TRouteKind::ScriptNotFound, "", "", ""},
        {"/Session/x", TRouteKind::SessionPage, "", "", ""},
        {"/session.exe", TRouteKind::ScriptNotFound, "", "", ""},
        // Outside the root one answer, whether the file exists or not.
        {"/../outside.exe/x", TRouteKind::Denied, "", "", ""},
        {"/../outside.txt", TRouteKind::Denied, "", "", ""},
        {"/../missing.txt", TRouteKind::Denied, "", "", ""},
        {"/../missing.php", TRouteKind::Denied, "", "", ""},
        {"/../www-other/x.html", TRouteKind::Denied, "", "", ""},
        {"/../www", TRouteKind::File, "", "", ""},
        {"/missing.html", TRouteKind::NotFound, "", "", ""},
    };
    for (const std::string& rootText : {root, root + "/"}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(rootText + " " + c.path);
            const TRequestRoute route = RouteRequest(rootText, c.path, php);
            EXPECT_EQ(RouteKindName(route.Kind), std::string(RouteKindName(c.kind)));
            if (!c.file.empty()) {
                EXPECT_EQ(route.Path, ExpandFileName(root + c.file));
            }
            EXPECT_EQ(route.ScriptName, c.scriptName);
            EXPECT_EQ(route.PathInfo, c.pathInfo);
        }
    }
}

TEST(RequestRoute, PhpNeedsAnInterpreterToCountAsAScript) {
    TempFolder tmp;
    const std::string root = tmp.Path() + "/www";
    tmp.Write("www/info.php", "<?php");
    // No interpreter configured: the document is a file like any other.
    EXPECT_EQ(RouteRequest(root, "/info.php", "").Kind, TRouteKind::File);
    // One configured but missing: the script is not found.
    EXPECT_EQ(RouteRequest(root, "/info.php", tmp.Path() + "/no-php-cgi").Kind,
              TRouteKind::ScriptNotFound);
}

}  // namespace
