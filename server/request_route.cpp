#include "server/request_route.h"

#include <cstdio>

#include "engine/platform/file_system.h"
#include "engine/strings.h"
#include "server/server_config.h"

namespace {

enum class TScriptType { None, PHP, Program };

// The script type of the name that ends at end (exclusive) in path.
TScriptType ScriptTypeEndingAt(std::string_view path, std::size_t end, bool phpOn) {
    if (end < 4) return TScriptType::None;
    const std::string_view ext = path.substr(end - 4, 4);
    if (phpOn && SameText(ext, ".php")) return TScriptType::PHP;
    if (SameText(ext, ".exe")) return TScriptType::Program;
    return TScriptType::None;
}

std::string_view RootWithoutSlash(std::string_view root) {
    if (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    return root;
}

// The URL path of a path below the root: what follows the root's own text,
// "/" for the root itself.
std::string UrlBelowRoot(std::string_view path, std::string_view root) {
    const std::string_view bare = RootWithoutSlash(root);
    std::string url(path.size() > bare.size() ? path.substr(bare == "/" ? 0 : bare.size()) : "");
    return url.empty() ? "/" : url;
}

bool IsFileMethod(std::string_view method) {
    return method == "GET" || method == "HEAD" || method == "POST";
}

// Builds the route and its steps side by side, so each decision says why
// where it is made.
class TRouter {
  public:
    TRouter(std::string_view root, const TRouteRequest& request, std::string_view php,
            const TRoutePolicy& policy)
        : FRoot(root), FRequest(request), FPhp(php), FPolicy(policy), FPhpOn(!php.empty()) {}

    TRequestRoute Route();

  private:
    TRequestRoute& Decide(TRouteKind kind, TRouteNote note, std::string path) {
        FResult.Kind = kind;
        FResult.Note = note;
        FResult.Path = std::move(path);
        return FResult;
    }
    void Step(std::string text) { FResult.Steps.push_back(std::move(text)); }
    std::string Url(std::string_view path) const { return UrlBelowRoot(path, FRoot); }
    bool Inside(const std::string& path) const {
        return IsInsideWebRoot(path, FRoot) || (!FRoot.empty() && path == RootWithoutSlash(FRoot));
    }

    bool Hidden(const std::string& resolved);
    bool PrivatelyDenied(const std::string& resolved);
    bool Script(const std::string& resolved);
    // Runs file as a script of the given type, or fails for its interpreter.
    void RunScript(TScriptType type, std::string file, std::string pathInfo, TRouteNote note,
                   std::string why);
    bool FolderRoute(const std::string& resolved);
    bool FrontControllerRoute();
    void ApplyMethod();

    const std::string_view FRoot;
    const TRouteRequest& FRequest;
    const std::string_view FPhp;
    const TRoutePolicy& FPolicy;
    const bool FPhpOn;
    TRequestRoute FResult;
};

TRequestRoute TRouter::Route() {
    if (FPolicy.AllMethods && FRequest.Path == "*" && FRequest.Method == "OPTIONS") {
        Decide(TRouteKind::Options, TRouteNote::None, "");
        Step("OPTIONS * answered with the methods the server allows");
        return std::move(FResult);
    }
    const std::string resolved = ExpandFileName(std::string(FRoot) + std::string(FRequest.Path));
    // Decided on the text alone: an answer that looked at the file would tell
    // which files exist elsewhere on the machine.
    if (!Inside(resolved)) {
        Decide(TRouteKind::Denied, TRouteNote::OutsideRoot, resolved);
        Step(std::string(FRequest.Path) + " resolves to " + resolved + ", outside the web root");
        return std::move(FResult);
    }
    if (FPolicy.HidePrivate && (Hidden(resolved) || PrivatelyDenied(resolved)))
        return std::move(FResult);
    if (Script(resolved)) return std::move(FResult);

    if (const std::string& page = FPolicy.SessionPage; !page.empty()) {
        const bool prefix = page.back() == '*';
        const std::string_view stem = std::string_view(page).substr(0, page.size() - prefix);
        const std::string path = LowerCase(FRequest.Path);
        if (prefix ? path.rfind(LowerCase(stem), 0) == 0 : path == LowerCase(stem)) {
            Decide(TRouteKind::SessionPage, TRouteNote::None, "");
            Step("session page (SESSION_PAGE " + page + ")");
            ApplyMethod();
            return std::move(FResult);
        }
    }

    // Asked once per candidate: the answer is the same a moment later.
    if (FileExists(resolved)) {
        Decide(TRouteKind::File, TRouteNote::None, resolved);
        Step("file " + Url(resolved));
        ApplyMethod();
        return std::move(FResult);
    }
    if (FolderRoute(resolved) || FrontControllerRoute()) {
        ApplyMethod();
        return std::move(FResult);
    }
    Decide(TRouteKind::NotFound, TRouteNote::None, resolved);
    return std::move(FResult);
}

bool TRouter::Hidden(const std::string& resolved) {
    const std::string url = Url(resolved);
    for (std::size_t at = 0; at < url.size();) {
        const std::size_t end = std::min(url.find('/', at + 1), url.size());
        const std::string_view segment = std::string_view(url).substr(at + 1, end - at - 1);
        // The one dotted folder the web's own protocols publish on purpose.
        const bool published = at == 0 && segment == ".well-known";
        if (!segment.empty() && segment.front() == '.' && !published) {
            Decide(TRouteKind::NotFound, TRouteNote::HiddenPath, resolved);
            Step("hidden: the segment " + std::string(segment) +
                 " begins with \".\" (HIDE_PRIVATE)");
            return true;
        }
        at = end;
    }
    return false;
}

bool TRouter::PrivatelyDenied(const std::string& resolved) {
    // Every folder from the root down to the path's own, each one's rule
    // covering all below it.
    const std::string bare(RootWithoutSlash(FRoot));
    const std::string url = Url(resolved);
    std::size_t end = 0;
    for (;;) {
        const std::string folder = bare == "/" ? url.substr(0, end) : bare + url.substr(0, end);
        const std::string file = folder + "/.htaccess";
        std::string text;
        if (TryReadWholeFile(file, text) && HtaccessDeniesAll(text)) {
            Decide(TRouteKind::Denied, TRouteNote::PrivateFolder, resolved);
            FResult.Detail = file;
            Step(Url(file) + " denies all below it (HIDE_PRIVATE)");
            return true;
        }
        if (end >= url.size()) return false;
        end = std::min(url.find('/', end + 1), url.size());
    }
}

void TRouter::RunScript(TScriptType type, std::string file, std::string pathInfo, TRouteNote note,
                        std::string why) {
    if (type == TScriptType::PHP && !FileExists(std::string(FPhp))) {
        Step(why);
        Decide(TRouteKind::NotFound, TRouteNote::InterpreterMissing, std::string(FPhp));
        Step("no PHP interpreter at " + std::string(FPhp) + " (PHP_EXE)");
        return;
    }
    FResult.ScriptName = Url(file);
    FResult.PathInfo = std::move(pathInfo);
    Decide(type == TScriptType::PHP ? TRouteKind::PHP : TRouteKind::Program, note, std::move(file));
    Step(why);
}

bool TRouter::Script(const std::string& resolved) {
    for (std::size_t end = 4; end <= resolved.size(); ++end) {
        if (end < resolved.size() && resolved[end] != '/') continue;
        const TScriptType type = ScriptTypeEndingAt(resolved, end, FPhpOn);
        if (type == TScriptType::None) continue;
        std::string candidate = resolved.substr(0, end);
        if (!FileExists(candidate)) continue;
        if (!Inside(candidate)) {
            // A root whose own text holds a script's name: the prefix lies above it.
            Decide(TRouteKind::Denied, TRouteNote::OutsideRoot, std::move(candidate));
            Step(Url(resolved) + " names a script above the web root");
            return true;
        }
        std::string pathInfo = resolved.substr(end);
        std::string why = (type == TScriptType::PHP ? "PHP script " : "program ") + Url(candidate);
        if (!pathInfo.empty()) why += ", path info " + pathInfo;
        RunScript(type, std::move(candidate), std::move(pathInfo), TRouteNote::None,
                  std::move(why));
        return true;
    }
    // A trailing "/" names a folder, not a script.
    if (ScriptTypeEndingAt(resolved, resolved.size(), FPhpOn) != TScriptType::None) {
        Decide(TRouteKind::NotFound, TRouteNote::ScriptMissing, resolved);
        Step("no script " + Url(resolved));
        return true;
    }
    return false;
}

bool TRouter::FolderRoute(const std::string& resolved) {
    if (!DirectoryExists(resolved)) {
        Step("no file " + Url(resolved));
        Step("no folder");
        return false;
    }
    std::string folder = Url(resolved);
    if (folder.back() != '/') folder += '/';
    Step("folder " + folder);
    if (FPolicy.FolderRedirect && (FRequest.Path.empty() || FRequest.Path.back() != '/')) {
        Decide(TRouteKind::Redirect, TRouteNote::FolderRedirect, resolved);
        FResult.Location = FolderRedirectLocation(FRequest.Target);
        Step("named without its \"/\": 301 to " + FResult.Location + " (FOLDER_REDIRECT)");
        return true;
    }
    for (const std::string& name : FPolicy.IndexNames) {
        std::string index = ExpandFileName(resolved + "/" + name);
        // An index name that climbs out of its folder names nothing to serve.
        if (!Inside(index) || !FileExists(index)) {
            Step(name + " not there");
            continue;
        }
        const TScriptType type = ScriptTypeEndingAt(index, index.size(), FPhpOn);
        if (type != TScriptType::None) {
            RunScript(type, std::move(index), "", TRouteNote::FolderIndex, name + " runs");
        } else {
            Decide(TRouteKind::File, TRouteNote::FolderIndex, std::move(index));
            Step(name + " served");
        }
        return true;
    }
    Decide(TRouteKind::NotFound, TRouteNote::FolderWithoutIndex, resolved);
    FResult.Detail = FPolicy.IndexText();
    Step("no index file (INDEX " + FResult.Detail + ")");
    return true;
}

bool TRouter::FrontControllerRoute() {
    const std::string& front = FPolicy.FrontController;
    if (front.empty()) return false;
    std::string file = ExpandFileName(std::string(FRoot) + front);
    const std::string why = "front controller " + front + " (FALLBACK)";
    if (!Inside(file) || !FileExists(file)) {
        Step("front controller " + front + " not there (FALLBACK)");
        return false;
    }
    FResult.Detail = front;
    const TScriptType type = ScriptTypeEndingAt(file, file.size(), FPhpOn);
    if (type != TScriptType::None) {
        RunScript(type, std::move(file), "", TRouteNote::FrontController, why);
    } else {
        Decide(TRouteKind::File, TRouteNote::FrontController, std::move(file));
        Step(why);
    }
    return true;
}

// A file knows GET, HEAD and POST; asked with another method, it tells which
// it allows, or refuses.
void TRouter::ApplyMethod() {
    if (!FPolicy.AllMethods || IsFileMethod(FRequest.Method)) return;
    if (FResult.Kind != TRouteKind::File && FResult.Kind != TRouteKind::SessionPage) return;
    const std::string method(FRequest.Method);
    if (method == "OPTIONS") {
        FResult.Kind = TRouteKind::Options;
        Step("OPTIONS answered with the methods a file allows");
    } else {
        FResult.Kind = TRouteKind::MethodNotAllowed;
        Step(method + " is not allowed here: only a script takes it");
    }
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The words of a line, lower-cased, blanks collapsed.
std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && IsBlank(line[at])) ++at;
        std::size_t end = at;
        while (end < line.size() && !IsBlank(line[end])) ++end;
        if (end > at) words.push_back(LowerCase(line.substr(at, end - at)));
        at = end;
    }
    return words;
}

// The sections whose rules hold only for some files, places, conditions or
// methods, and so never deny a whole folder.
bool IsNarrowingSection(std::string_view name) {
    for (const char* narrowing : {"files", "filesmatch", "location", "locationmatch", "if",
                                  "elseif", "else", "limit", "limitexcept"})
        if (name == narrowing) return true;
    return false;
}

}  // namespace

bool IsInsideWebRoot(std::string_view expandedPath, std::string_view root) {
    // An empty root would let every absolute path through, the whole disk.
    if (root.empty()) return false;
    if (expandedPath.substr(0, root.size()) != root) return false;
    if (root.back() == '/') return true;
    return expandedPath.size() > root.size() && expandedPath[root.size()] == '/';
}

bool HtaccessDeniesAll(std::string_view text) {
    int narrowing = 0;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::vector<std::string> words = Words(text.substr(at, end - at));
        at = end + 1;
        if (words.empty() || words[0][0] == '#') continue;
        const std::string& first = words[0];
        if (first.size() > 1 && first[0] == '<') {
            const bool closing = first[1] == '/';
            std::string name = first.substr(closing ? 2 : 1);
            if (!name.empty() && name.back() == '>') name.pop_back();
            if (IsNarrowingSection(name)) narrowing += closing ? (narrowing > 0 ? -1 : 0) : 1;
            continue;
        }
        if (narrowing > 0) continue;
        if (words.size() == 3 &&
            ((first == "deny" && words[1] == "from" && words[2] == "all") ||
             (first == "require" && words[1] == "all" && words[2] == "denied")))
            return true;
    }
    return false;
}

std::string FolderRedirectLocation(std::string_view target) {
    const std::size_t question = target.find('?');
    std::string_view path = target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question);
    // An absolute target's scheme and host are the client's choice, never the answer's.
    if (const std::size_t scheme = path.find("://"); scheme != std::string_view::npos) {
        const std::size_t slash = path.find('/', scheme + 3);
        path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
    }
    // "//host" and "/\host" would name another host to a browser.
    while (!path.empty() && (path.front() == '/' || path.front() == '\\')) path.remove_prefix(1);
    std::string location = "/";
    const auto put = [&location](std::string_view text) {
        for (const char c : text) {
            const unsigned char b = static_cast<unsigned char>(c);
            if (b <= 0x20 || b >= 0x7f) {
                char hex[4];
                std::snprintf(hex, sizeof(hex), "%%%02X", b);
                location += hex;
            } else {
                location += c;
            }
        }
    };
    put(path);
    if (location.back() != '/') location += '/';
    put(query);
    return location;
}

TRequestRoute RouteRequest(std::string_view webRoot, const TRouteRequest& request,
                           std::string_view phpExePath, const TRoutePolicy& policy) {
    return TRouter(webRoot, request, phpExePath, policy).Route();
}

TRequestRoute RouteRequest(std::string_view webRoot, std::string_view requestPath,
                           std::string_view phpExePath) {
    return RouteRequest(webRoot, TRouteRequest{"GET", requestPath, requestPath}, phpExePath);
}

std::vector<std::string> TRoutePolicy::IndexList(std::string_view text) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at < text.size();) {
        while (at < text.size() && IsBlank(text[at])) ++at;
        std::size_t end = at;
        while (end < text.size() && !IsBlank(text[end])) ++end;
        if (end > at) names.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return names;
}

TRoutePolicy RoutePolicyOf(const TServerSettings& settings) {
    TRoutePolicy policy;
    policy.IndexNames = TRoutePolicy::IndexList(settings.Index);
    policy.FrontController = settings.Fallback;
    policy.FolderRedirect = settings.FolderRedirect;
    policy.HidePrivate = settings.HidePrivate;
    policy.SessionPage = settings.SessionPage;
    policy.AllMethods = settings.Application;
    return policy;
}

std::string TRoutePolicy::IndexText() const {
    std::string text;
    for (const std::string& name : IndexNames) text += (text.empty() ? "" : " ") + name;
    return text;
}

const char* RouteName(TRouteKind kind) {
    switch (kind) {
        case TRouteKind::None:
            return "";
        case TRouteKind::File:
            return "file";
        case TRouteKind::PHP:
            return "PHP";
        case TRouteKind::Program:
            return "program";
        case TRouteKind::SessionPage:
            return "session page";
        case TRouteKind::Redirect:
            return "redirect";
        case TRouteKind::Options:
            return "options";
        case TRouteKind::MethodNotAllowed:
            return "method not allowed";
        case TRouteKind::Denied:
            return "denied";
        case TRouteKind::NotFound:
            return "not found";
        case TRouteKind::AuthenticationFailed:
            return "authentication failed";
        case TRouteKind::BadRequest:
            return "bad request";
    }
    return "";
}

std::string RootLayoutNotice(std::string_view webRoot, const TRoutePolicy& policy) {
    const std::string root(RootWithoutSlash(webRoot));
    if (root.empty()) return "";
    const auto indexed = [&](std::string_view name) {
        for (const std::string& index : policy.IndexNames)
            if (index == name) return true;
        return false;
    };
    if (FileExists(root + "/public/index.php") && !FileExists(root + "/index.php"))
        return "The web root " + root + " holds public/index.php, a framework's layout: make " +
               root + "/public the web root" +
               (indexed("index.php") ? "" : " and turn on the PHP application mode") +
               " to serve the application at /.";
    if (FileExists(root + "/index.php") && !FileExists(root + "/index.html") &&
        !indexed("index.php"))
        return "The web root " + root +
               " holds index.php and no index.html, so / is not found: the PHP application mode "
               "(APPLICATION=1, or index.php in INDEX) serves it.";
    return "";
}
