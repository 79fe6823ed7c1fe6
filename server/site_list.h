#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/server_config.h"

// Named sites: each folder below the sites' folder whose name is a DNS label
// is served at NAME.localhost, a name that reaches this machine by definition
// (the browser engine and curl resolve every name below localhost to
// loopback), so no resolver or hosts file changes.

inline constexpr const char* kSiteConfigName = ".veskara.conf";

struct TSite {
    std::string Name;    // lower case
    std::string Folder;  // the site's folder
    // What is served: the folder, or its public/ when that holds index.php
    // (the layout of most PHP frameworks).
    std::string Root;
    // index.php without index.html: the application mode is chosen for it.
    bool ApplicationByItself = false;
    // The site's own settings file, when it has one (its path).
    std::string ConfigPath;
};

struct TSiteList {
    std::string Folder;
    std::vector<TSite> Sites;  // by name
    // The folders passed over, each with why, for the log.
    std::vector<std::string> Skipped;

    const TSite* Find(std::string_view name) const;
};

// Letters, digits and "-", 1 to 63 of them, not starting or ending with "-".
bool IsDnsLabel(std::string_view name);

// The sites below folder; an empty or missing folder gives none.
TSiteList ScanSites(const std::string& folder);

// How a request's Host names what it wants.
struct THostSite {
    // The Host names a site (NAME.localhost): Name is it, lower case; empty
    // when the Host asks for the web root (no Host, an address, localhost,
    // the machine's or any other name).
    std::string Name;
    // NAME.localhost with NAME no label (a.b.localhost): no site can match.
    bool Unmatchable = false;
};
// host is the Host header's value: the port and a trailing dot are ignored, case too.
THostSite SiteOfHost(std::string_view host);

// The keys a site's .veskara.conf may set; it is read as server.conf is.
const std::vector<std::string>& SiteConfigKeys();

// A site as the running server serves it: the server's settings with the
// site's root, and its mode's keys from its .veskara.conf when it has one
// (what that file leaves out takes its default, or the application mode's
// value when the file turns the mode on), else the application mode's values
// when it runs as an application by itself, else the server's own.
struct TSiteServing {
    TSite Site;
    std::shared_ptr<const TServerSettings> Settings;
};
struct TSiteTable {
    // The sites' folder; empty when no SITES is set, and then every Host gets the web root.
    std::string Folder;
    std::vector<TSiteServing> Sites;
    const TSiteServing* Find(std::string_view name) const;
};
// The web root or one of the sites runs in the application mode, so the engine
// must let methods other than GET, HEAD and POST through to the dispatcher.
bool ApplicationModeAnywhere(const TServerSettings& root, const TSiteTable& sites);
// One line for each key of a .veskara.conf that is not one of its keys goes to ignored.
std::shared_ptr<const TSiteTable> MakeSiteTable(const TSiteList& list, const TServerSettings& base,
                                                const std::string& programFolder,
                                                std::vector<std::string>& ignored);
