#pragma once

#include <string>
#include <string_view>

// What a request gets, decided from its decoded path alone, before anything
// runs or is sent. The dispatcher acts on it; others may record it.
enum class TRouteKind {
    File,            // Path is the file to serve (a folder's index.html included)
    PHP,             // Path is the script, run by the interpreter
    Program,         // Path is the program, run itself
    SessionPage,     // the built-in page below "/session"
    Denied,          // 403: the file or script lies outside the web root
    ScriptNotFound,  // 404 with the script page: names a script, but none is there
    NotFound,        // 404: no file
};

struct TRequestRoute {
    TRouteKind Kind = TRouteKind::NotFound;
    std::string Path;        // the file to serve or the script file
    std::string ScriptName;  // for a script: the URL prefix naming it
    std::string PathInfo;    // for a script: the path after that prefix, or ""
};

// The route of a decoded request path below the web root. The path is
// resolved on root + path first ("." and ".." collapse), so no "/../" can
// carry a script's name to another file. A script is the shortest prefix of
// the resolved path that ends in ".php" or ".exe" (any letter case) before a
// "/" or the end and names an existing regular file, in its case on disk.
// ".php" counts only when phpExePath is set; a PHP script whose interpreter
// is missing is not found. Failing that, a path whose last segment ends in
// one of them is a script not found; "/session..." is the session page; the
// rest follows the file rules (a folder's index.html, the root containment).
TRequestRoute RouteRequest(std::string_view webRoot, std::string_view requestPath,
                           std::string_view phpExePath);

// A name for the route kind, for log lines and tests: "file", "PHP", ...
const char* RouteKindName(TRouteKind kind);
