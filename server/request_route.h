#pragma once

#include <string>
#include <string_view>
#include <vector>

// The rules that choose what a path gets beyond scripts and plain files, read
// once from the settings at activation. The defaults are the plain server's:
// a folder's index.html, no front controller, no redirect, nothing hidden,
// the session page below "/session", and only GET, HEAD and POST.
struct TRoutePolicy {
    // Tried in order in a folder; the first that names a file serves it, a
    // script by running it.
    std::vector<std::string> IndexNames{"index.html"};
    // The script (or file) below the root that a path naming neither a file
    // nor a folder goes to, as a path beginning with "/"; empty: none.
    std::string FrontController;
    // A folder named without its trailing "/" answers 301 to the name with it.
    bool FolderRedirect = false;
    // Segments beginning with "." are not found (but for "/.well-known/"), and
    // a folder whose .htaccess denies all is denied with everything below it.
    bool HidePrivate = false;
    // The session page's path, compared without regard to case; a last "*"
    // makes it a prefix; empty turns the page off.
    std::string SessionPage = "/session*";
    // Methods other than GET, HEAD and POST reach scripts; files answer
    // OPTIONS with the methods they allow and refuse the others.
    bool AllMethods = false;

    // The index list as server.conf writes it: names separated by blanks.
    static std::vector<std::string> IndexList(std::string_view text);
    std::string IndexText() const;
};

struct TServerSettings;
// The rules of a settings value: its INDEX, FALLBACK, FOLDER_REDIRECT,
// HIDE_PRIVATE and SESSION_PAGE, and every method for the application mode.
TRoutePolicy RoutePolicyOf(const TServerSettings& settings);

// The one account of what a request is and why, decided once by the route
// (or by the authentication in front of it, or by the command loop that
// refused the request) and copied from there to the record, its explanation
// and the JSON lines.
enum class TRouteKind {
    None,  // nothing decided yet (the request was never dispatched)
    File,
    PHP,
    Program,
    SessionPage,
    Redirect,          // 301 to Location
    Options,           // 204 with the Allow line
    MethodNotAllowed,  // 405 with the Allow line
    Denied,            // 403; the note says which rule
    NotFound,          // 404; the note says what was missing
    AuthenticationFailed,
    BadRequest,  // refused by the command loop; its rule is in the record
};

// Why, where the kind alone does not tell it.
enum class TRouteNote {
    None,
    FolderIndex,         // a folder's index file (File, PHP or Program)
    FrontController,     // the path named nothing and went to the front controller
    FolderRedirect,      // a folder named without its "/"
    OutsideRoot,         // the path resolves outside the web root
    PrivateFolder,       // a .htaccess above denies all (Detail names it)
    HiddenPath,          // a segment beginning with "."
    FolderWithoutIndex,  // Detail is the index list tried
    SiteSettingsFile,    // a site's own settings file, never served
    UnknownSite,         // the Host names no site (Detail); Path is the sites' folder
    ScriptMissing,       // a script's name that names no file: the script page
    InterpreterMissing,  // the configured interpreter is not there: the script page
    NoCredentials,
    WrongCredentials,
};

struct TRequestRoute {
    TRouteKind Kind = TRouteKind::NotFound;
    TRouteNote Note = TRouteNote::None;
    // The file to serve or the script file; for a failure the file, folder or
    // interpreter that was missing or denied.
    std::string Path;
    std::string ScriptName;  // for a script: the URL path naming it
    std::string PathInfo;    // for a script: the path after that, or ""
    std::string Location;    // for a redirect
    // For PrivateFolder the .htaccess file, for FolderWithoutIndex the index
    // list, for FrontController the front controller's path.
    std::string Detail;
    // How the decision was reached, one line each, in order.
    std::vector<std::string> Steps;
};

// What the route reads of a request.
struct TRouteRequest {
    std::string_view Method;  // upper-cased, as the command loop reads it
    std::string_view Path;    // decoded, without the query
    std::string_view Target;  // as sent, query included
};

// The web root test for an expanded path: it must begin with the root text,
// compared byte for byte as the file system does, and go on with "/" unless
// the root itself ends with one. The root is not expanded, so a root written
// in any other form than an expanded path fails for every document, and so
// does an empty root.
bool IsInsideWebRoot(std::string_view expandedPath, std::string_view root);

// The route of a request below the web root. The path is resolved on root +
// path first ("." and ".." collapse); one that lands outside the root is
// denied before any file is looked at, so no answer tells what exists
// elsewhere. Then, in order: hidden and privately denied paths (when the
// policy hides them); scripts, the shortest prefix of the resolved path that
// ends in ".php" or ".exe" (any letter case) before a "/" or the end and
// names an existing regular file, in its case on disk (".php" counts only
// when phpExePath is set; a PHP script whose interpreter is missing is not
// found), or a last segment ending in one of them that names none, the
// script page; the session page; files; folders (the redirect to the name
// with "/", then the index list); the front controller; not found.
TRequestRoute RouteRequest(std::string_view webRoot, const TRouteRequest& request,
                           std::string_view phpExePath, const TRoutePolicy& policy = {});
// A GET of the decoded path under the described rules.
TRequestRoute RouteRequest(std::string_view webRoot, std::string_view requestPath,
                           std::string_view phpExePath);

// True when the .htaccess text holds a "Deny from all" or "Require all
// denied" line outside every section that narrows it to some files, places,
// conditions or methods; an <IfModule> section does not narrow.
bool HtaccessDeniesAll(std::string_view text);

// The "Location" of the redirect for a folder named without its "/": the path
// of the target as sent, its leading slashes made one, then "/" and the query
// as sent. Control, blank and non-ASCII bytes are percent-encoded, so no
// request can put a line break, a host or a scheme into it.
std::string FolderRedirectLocation(std::string_view target);

// The methods a file answers, for the Allow line.
inline constexpr std::string_view kAllowedFileMethods = "GET, HEAD, POST, OPTIONS";

// A name for the route kind, for log lines, the window and the JSON lines:
// "file", "PHP", "not found", ...; "" for None.
const char* RouteName(TRouteKind kind);

// One line for a web root whose layout the policy does not serve: an
// application's index.php with no index.html beside it, or a framework's
// public/index.php, naming the setting or the root that would serve it; ""
// when there is nothing to say.
std::string RootLayoutNotice(std::string_view webRoot, const TRoutePolicy& policy);
