#include "server/request_route.h"

#include "engine/platform/file_system.h"
#include "engine/strings.h"
#include "server/dispatcher.h"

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

// The URL path of a file below the root: what follows the root's own text.
std::string UrlBelowRoot(const std::string& file, std::string_view root) {
    std::size_t skip = root.size();
    if (skip > 0 && root.back() == '/') --skip;
    return file.substr(skip);
}

}  // namespace

TRequestRoute RouteRequest(std::string_view webRoot, std::string_view requestPath,
                           std::string_view phpExePath) {
    TRequestRoute route;
    const bool phpOn = !phpExePath.empty();
    const std::string resolved = ExpandFileName(std::string(webRoot) + std::string(requestPath));

    // Decided on the text alone: a 403 for a file that exists and a 404 for one that does not
    // would tell any client which files exist anywhere on the machine.
    std::string_view rootItself = webRoot;
    if (rootItself.size() > 1 && rootItself.back() == '/') rootItself.remove_suffix(1);
    if (resolved != rootItself && !IsInsideWebRoot(resolved, webRoot)) {
        route.Kind = TRouteKind::Denied;
        return route;
    }

    for (std::size_t end = 4; end <= resolved.size(); ++end) {
        if (end < resolved.size() && resolved[end] != '/') continue;
        const TScriptType type = ScriptTypeEndingAt(resolved, end, phpOn);
        if (type == TScriptType::None) continue;
        std::string candidate = resolved.substr(0, end);
        if (!FileExists(candidate)) continue;
        if (type == TScriptType::PHP && !FileExists(std::string(phpExePath))) {
            route.Kind = TRouteKind::ScriptNotFound;
            return route;
        }
        route.Kind = type == TScriptType::PHP ? TRouteKind::PHP : TRouteKind::Program;
        route.ScriptName = UrlBelowRoot(candidate, webRoot);
        route.PathInfo = resolved.substr(end);
        route.Path = std::move(candidate);
        return route;
    }

    // A trailing "/" names a folder, not a script.
    if (ScriptTypeEndingAt(resolved, resolved.size(), phpOn) != TScriptType::None) {
        route.Kind = TRouteKind::ScriptNotFound;
        return route;
    }

    if (LowerCase(requestPath).rfind("/session", 0) == 0) {
        route.Kind = TRouteKind::SessionPage;
        return route;
    }

    std::string path = resolved;
    // Asked once per candidate: the answer is the same a moment later.
    bool fileThere = FileExists(path);
    if (!fileThere && DirectoryExists(path)) {
        std::string index = ExpandFileName(path + "/index.html");
        if (FileExists(index)) {
            path = std::move(index);
            fileThere = true;
        }
    }
    if (!fileThere) {
        route.Kind = TRouteKind::NotFound;
        return route;
    }
    route.Kind = IsInsideWebRoot(path, webRoot) ? TRouteKind::File : TRouteKind::Denied;
    route.Path = std::move(path);
    return route;
}

const char* RouteKindName(TRouteKind kind) {
    switch (kind) {
        case TRouteKind::File:
            return "file";
        case TRouteKind::PHP:
            return "PHP";
        case TRouteKind::Program:
            return "program";
        case TRouteKind::SessionPage:
            return "session page";
        case TRouteKind::Denied:
            return "denied";
        case TRouteKind::ScriptNotFound:
            return "script not found";
        case TRouteKind::NotFound:
            return "not found";
    }
    return "not found";
}
