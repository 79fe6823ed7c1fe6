#include "server/dispatcher.h"

#include "cgi/cgi_runner.h"
#include "engine/http_server.h"
#include "engine/mime_table.h"
#include "engine/platform/file_system.h"
#include "engine/request_trace.h"
#include "engine/strings.h"
#include "server/request_record.h"
#include "server/request_route.h"
#include "server/run_settings.h"
#include "server/server_log.h"
#include "server/session_page.h"
#include "server/site_list.h"

namespace {

const char* const kRealm = "Orrindale HTTP-SERVER";

// The target as the request line carried it, between its first and last blank.
std::string_view TargetOf(std::string_view requestLine) {
    const std::size_t first = requestLine.find(' ');
    const std::size_t last = requestLine.rfind(' ');
    if (first == std::string_view::npos || last <= first) return {};
    return requestLine.substr(first + 1, last - first - 1);
}

// The routes the dispatcher decides before the route is asked: a Host that
// names no site, and a site's settings file.
TRequestRoute UnknownSiteRoute(std::string_view host, const std::string& sitesFolder) {
    TRequestRoute route;
    route.Note = TRouteNote::UnknownSite;
    route.Path = sitesFolder;
    route.Detail = host;
    route.Steps.push_back("Host " + std::string(host) + ": no site of that name in " + sitesFolder +
                          " (SITES)");
    return route;
}

TRequestRoute SiteSettingsRoute(const std::string& path) {
    TRequestRoute route;
    route.Note = TRouteNote::SiteSettingsFile;
    route.Steps.push_back(path + " names a site's " + kSiteConfigName + ", never served");
    return route;
}

}  // namespace

bool SameSecret(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() > b.size() ? a.size() : b.size();
    std::size_t diff = a.size() ^ b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<std::size_t>(ca ^ cb);
    }
    return diff == 0;
}

TRequestDispatcher::TRequestDispatcher(TIdCustomHTTPServer& server, TActiveSettings& settings,
                                       TServerLog& log, TidCGIRunner& runner)
    : FServer(server), FSettings(settings), FLog(log), FRunner(runner) {}

const TRoutePolicy& TRequestDispatcher::RoutingOf(
    const TServerSettings& settings, const std::shared_ptr<const TServerSettings>& owner) const {
    // Made once per settings value and connection thread, not per request:
    // the index list is parsed when the settings change. Held with its
    // settings, so their address cannot come back for another value.
    struct TRouting {
        std::shared_ptr<const TServerSettings> Source;
        TRoutePolicy Policy;
    };
    thread_local TRouting mine;
    if (mine.Source.get() != &settings) {
        mine.Source = owner ? owner : FSettings.Current();
        mine.Policy = RoutePolicyOf(settings);
        // Replaced since this request began: made again next time.
        if (mine.Source.get() != &settings) mine.Source.reset();
    }
    return mine.Policy;
}

void TRequestDispatcher::Connect() {
    FServer.OnCommandGet = [this](TIdPeerThread& thread, TIdHTTPRequestInfo& request,
                                  TIdHTTPResponseInfo& response) {
        HTTPServerCommandGet(thread, request, response);
    };
    // A request that will get the 401 is not worth its body.
    FServer.OnBodyWanted = [this](TIdPeerThread&, const TIdHTTPRequestInfo& request) {
        const TServerSettings& settings = FSettings.ForRequest();
        return !settings.RequireAuthentication || CredentialsPass(settings, request);
    };
    // The engine lets other methods through when any site or the web root runs
    // as an application; the one the Host picks decides whether they go on.
    FServer.OnOtherMethodWanted = [this](TIdPeerThread&, const TIdHTTPRequestInfo& request) {
        std::shared_ptr<const TServerSettings> owner;
        std::string siteName;
        const TServerSettings* settings = SettingsOfHost(request.Host, owner, siteName);
        return settings != nullptr && settings->Application;
    };
    TServerLog& log = FLog;
    FRunner.OnLog = [&log](const std::string& line) { log.LogMessage(line); };
}

void TRequestDispatcher::AccessDenied(TIdHTTPResponseInfo& AResponseInfo) const {
    AResponseInfo.BodyText =
        "<html><head><title>Error</title></head><body><h1>Access denied</h1>\r"
        "You do not have sufficient priviligies to access this document.</body></html>";
    AResponseInfo.SetStatus(403);
}

bool TRequestDispatcher::CredentialsPass(const TServerSettings& settings,
                                         const TIdHTTPRequestInfo& ARequestInfo) {
    // Both comparisons always run, so the time taken does not tell which failed.
    const bool userOk = SameSecret(ARequestInfo.CredentialUser, settings.RequiredUser);
    const bool passwordOk = SameSecret(ARequestInfo.CredentialPassword, settings.RequiredPassword);
    return userOk & passwordOk;
}

void TRequestDispatcher::HTTPServerCommandGet(TIdPeerThread& AThread,
                                              TIdHTTPRequestInfo& ARequestInfo,
                                              TIdHTTPResponseInfo& AResponseInfo) {
    const TIdSocketHandle& peer = AThread.Connection().PeerBinding();
    // Joined rather than formatted: a path holding a NUL byte is logged whole
    // (escaped by the log), not cut short where the NUL stands.
    const std::string from = EndpointText(peer.RemoteAddress, peer.RemotePort);
    FLog.LogMessage("Command " + ARequestInfo.RequestMethod + " " + ARequestInfo.RequestPath +
                    " received from " + from);
    if (ARequestInfo.ActiveSession) CountSessionRequest(*ARequestInfo.ActiveSession);

    std::string siteName;
    // A site's own settings, kept for the request should the sites change.
    std::shared_ptr<const TServerSettings> siteSettings;
    const TServerSettings* settingsHeld = SettingsOfHost(ARequestInfo.Host, siteSettings, siteName);
    if (settingsHeld == nullptr) {
        const std::shared_ptr<const TSiteTable> sites = FSettings.Sites();
        TraceRoute(ARequestInfo.Trace, UnknownSiteRoute(ARequestInfo.Host, sites->Folder), {});
        return UnknownSite(ARequestInfo, AResponseInfo, *sites);
    }
    const TServerSettings& settings = *settingsHeld;
    if (settings.RequireAuthentication) {
        if (!CredentialsPass(settings, ARequestInfo)) {
            TraceAuthenticationFailed(ARequestInfo.Trace, ARequestInfo);
            AResponseInfo.BodyText =
                "<html><head><title>Error</title></head><body><h1>Authentication failed</h1>\r"
                "<br><ul><li>Your Serveradministrator!</ul>" +
                FRunner.Settings()->ServerAdmin + "</body></html>";
            AResponseInfo.ChallengeRealm = kRealm;
            return;
        }
    }

    if (NamesSiteConfig(ARequestInfo.RequestPath)) {
        TraceRoute(ARequestInfo.Trace, SiteSettingsRoute(ARequestInfo.RequestPath), {});
        AResponseInfo.SetStatus(404);
        AResponseInfo.BodyText = "<html><head><title>Error</title></head><body><h1>" +
                                 AResponseInfo.ReasonText + "</h1></body></html>";
        return;
    }
    const std::string& root = settings.Root;
    const TRouteRequest asked{ARequestInfo.RequestMethod, ARequestInfo.RequestPath,
                              TargetOf(ARequestInfo.RequestLine)};
    TRequestRoute route =
        RouteRequest(root, asked, settings.PHPExePath, RoutingOf(settings, siteSettings));
    // The record names the site first: every step after it is taken in the site's folder.
    if (!siteName.empty())
        route.Steps.insert(route.Steps.begin(), "site " + siteName + " (Host " + ARequestInfo.Host +
                                                    "), served from " + root);
    TraceRoute(ARequestInfo.Trace, route, root);
    switch (route.Kind) {
        case TRouteKind::PHP:
        case TRouteKind::Program: {
            TCGIScript script;
            script.Program = route.Kind == TRouteKind::PHP ? settings.PHPExePath : route.Path;
            script.ScriptFile = route.Path;
            script.ScriptName = route.ScriptName;
            script.PathInfo = route.PathInfo;
            if (siteSettings) {
                script.Application = settings.Application;
                script.TimeOutMs = settings.ScriptTimeout * 1000;
            }
            FRunner.RunScript(script, AThread, ARequestInfo, AResponseInfo, root);
            return;
        }
        case TRouteKind::SessionPage:
            ServeSessionPage(AThread, ARequestInfo, AResponseInfo);
            return;
        case TRouteKind::Denied:
            return AccessDenied(AResponseInfo);
        case TRouteKind::File:
            return ServeFile(AThread, ARequestInfo, AResponseInfo, route.Path, from);
        case TRouteKind::Redirect:
            AResponseInfo.SetStatus(301);
            AResponseInfo.Location = route.Location;
            AResponseInfo.BodyText = "<html><head><title>Moved</title></head><body><h1>" +
                                     AResponseInfo.ReasonText + "</h1></body></html>";
            return;
        case TRouteKind::Options:
            AResponseInfo.SetStatus(204);
            AResponseInfo.ContentType.clear();
            AResponseInfo.CustomHeaders.Add("Allow: " + std::string(kAllowedFileMethods));
            return;
        case TRouteKind::MethodNotAllowed:
            AResponseInfo.SetStatus(405);
            AResponseInfo.CustomHeaders.Add("Allow: " + std::string(kAllowedFileMethods));
            break;
        case TRouteKind::NotFound:
            if (route.Note == TRouteNote::ScriptMissing ||
                route.Note == TRouteNote::InterpreterMissing) {
                AResponseInfo.BodyText =
                    "<H1><center>Script not found</center></H1>\rYour server administrator: " +
                    FRunner.Settings()->ServerAdmin;
                AResponseInfo.SetStatus(404);
                return;
            }
            AResponseInfo.SetStatus(404);
            break;
        case TRouteKind::None:
        case TRouteKind::AuthenticationFailed:
        case TRouteKind::BadRequest:
            AResponseInfo.SetStatus(404);
            break;
    }
    AResponseInfo.BodyText = "<html><head><title>Error</title></head><body><h1>" +
                             AResponseInfo.ReasonText + "</h1></body></html>";
}

const TServerSettings* TRequestDispatcher::SettingsOfHost(
    const std::string& hostLine, std::shared_ptr<const TServerSettings>& owner,
    std::string& siteName) const {
    // A Host below localhost names a site when there are sites; any other
    // Host, and every Host without them, gets the web root.
    if (const THostSite host = SiteOfHost(hostLine); !host.Name.empty() || host.Unmatchable) {
        const std::shared_ptr<const TSiteTable> sites = FSettings.Sites();
        if (!sites->Folder.empty()) {
            const TSiteServing* site = host.Unmatchable ? nullptr : sites->Find(host.Name);
            if (site == nullptr) return nullptr;
            owner = site->Settings;
            siteName = site->Site.Name;
            return owner.get();
        }
    }
    return &FSettings.ForRequest();
}

bool TRequestDispatcher::NamesSiteConfig(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return SameText(slash == std::string::npos ? path : path.substr(slash + 1), kSiteConfigName);
}

void TRequestDispatcher::UnknownSite(const TIdHTTPRequestInfo& ARequestInfo,
                                     TIdHTTPResponseInfo& AResponseInfo, const TSiteTable& sites) {
    AResponseInfo.SetStatus(404);
    std::string body = "<html><head><title>No such site</title></head><body><h1>No such site</h1>";
    // The list tells what lives on this machine: only this machine's own clients see it.
    const std::string& client = ARequestInfo.ClientAddress;
    if (client.starts_with("127.") || client == "::1") {
        const std::size_t colon = ARequestInfo.Host.rfind(':');
        const std::string port =
            colon == std::string::npos ? std::string() : ARequestInfo.Host.substr(colon);
        body += "<p>The sites of this server:</p><ul>";
        for (const TSiteServing& site : sites.Sites) {
            // Protocol-relative, so a link keeps the scheme the page came by.
            const std::string address = "//" + site.Site.Name + ".localhost" + port + "/";
            body += "<li><a href=\"" + address + "\">" + site.Site.Name + ".localhost</a></li>";
        }
        body += "</ul>";
    }
    AResponseInfo.BodyText = body + "</body></html>";
}

void TRequestDispatcher::ServeFile(TIdPeerThread& AThread, TIdHTTPRequestInfo& ARequestInfo,
                                   TIdHTTPResponseInfo& AResponseInfo, const std::string& path,
                                   const std::string& from) {
    const TIdFileConditions conditions = FileConditionsOf(ARequestInfo);
    if (SameText(ARequestInfo.RequestMethod, "HEAD")) {
        AResponseInfo.SetStatus(200);
        // The settings' table is made before the server starts; the server's own
        // table gives the same types should a caller have skipped that.
        TIdMimeTable* table = FSettings.MimeTable();
        AResponseInfo.ContentType =
            table ? table->TypeForFile(path) : FServer.ServerMimeTable().TypeForFile(path);
        AResponseInfo.HeaderOnly = true;
        FServer.StreamFile(AThread, AResponseInfo, path, &conditions);
        return;
    }
    AResponseInfo.ContentType.clear();
    FServer.StreamFile(AThread, AResponseInfo, path, &conditions);
    // The length the answer announces, measured on the descriptor it is sent
    // from; a 304 announces none and sends nothing.
    const int64_t size = AResponseInfo.ContentLength() < 0 ? 0 : AResponseInfo.ContentLength();
    // Logged once the file has gone out, with what the writer sent of it.
    TServerLog& log = FLog;
    AResponseInfo.AfterWrite = [&log, path, size, from](int64_t sent) {
        log.LogMessage("Serving file " + path + " (" + std::to_string(size) + " bytes / " +
                       std::to_string(sent) + " bytes sent) to " + from);
    };
}
