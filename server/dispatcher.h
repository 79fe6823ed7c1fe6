#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/http_request_info.h"
#include "engine/http_response_info.h"
#include "engine/tcp_server.h"
#include "server/request_route.h"

class TIdCustomHTTPServer;
class TActiveSettings;
struct TServerSettings;
struct TSiteTable;
class TServerLog;
class TidCGIRunner;

// True when a and b hold the same bytes. The time taken depends only on the
// lengths, so a client cannot learn a password one byte at a time.
bool SameSecret(std::string_view a, std::string_view b);

// Decides what every request the command loop hands it gets: logs it, checks
// Basic credentials, then acts on the request's route (RouteRequest): runs the
// PHP script or ".exe" program it names through the CGI runner, hands the
// session page its documents, serves files below the web root, and answers
// redirects, refusals and not-found pages. Keeps no state of its own; the
// objects it refers to must outlive it. Each request reads the settings value current when it
// began.
class TRequestDispatcher {
  public:
    TRequestDispatcher(TIdCustomHTTPServer& server, TActiveSettings& settings, TServerLog& log,
                       TidCGIRunner& runner);
    TRequestDispatcher(const TRequestDispatcher&) = delete;
    TRequestDispatcher& operator=(const TRequestDispatcher&) = delete;

    // Sets the server's OnCommandGet to this dispatcher and the runner's OnLog
    // to the log, so that what a CGI child writes to standard error becomes log
    // lines. Call while the server is stopped.
    void Connect();

    // The OnCommandGet handler; runs on the request's connection thread. It
    // catches nothing: the command loop answers a failure with 500.
    void HTTPServerCommandGet(TIdPeerThread& AThread, TIdHTTPRequestInfo& ARequestInfo,
                              TIdHTTPResponseInfo& AResponseInfo);

  private:
    // The settings serving a Host: a site's (kept in owner), the web root's
    // (owner left empty), or null for a name below localhost that no site has.
    const TServerSettings* SettingsOfHost(const std::string& hostLine,
                                          std::shared_ptr<const TServerSettings>& owner,
                                          std::string& siteName) const;
    // The path's last segment is a site's settings file, which is never served.
    static bool NamesSiteConfig(const std::string& path);
    // A Host below localhost that names none of the sites.
    static void UnknownSite(const TIdHTTPRequestInfo& ARequestInfo,
                            TIdHTTPResponseInfo& AResponseInfo, const TSiteTable& sites);
    // The rules for settings, made when they differ from the ones this thread
    // used last and kept with them; owner holds a site's settings (null for
    // the web root's). Valid until this thread asks again.
    const TRoutePolicy& RoutingOf(const TServerSettings& settings,
                                  const std::shared_ptr<const TServerSettings>& owner) const;
    void AccessDenied(TIdHTTPResponseInfo& AResponseInfo) const;
    // With authentication on: the request's credentials are the required ones.
    static bool CredentialsPass(const TServerSettings& settings,
                                const TIdHTTPRequestInfo& ARequestInfo);
    void ServeFile(TIdPeerThread& AThread, TIdHTTPRequestInfo& ARequestInfo,
                   TIdHTTPResponseInfo& AResponseInfo, const std::string& path,
                   const std::string& from);

    TIdCustomHTTPServer& FServer;
    TActiveSettings& FSettings;
    TServerLog& FLog;
    TidCGIRunner& FRunner;
};
