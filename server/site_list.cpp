#include "server/site_list.h"

#include <algorithm>
#include <cctype>
#include <variant>

#include "engine/platform/file_system.h"
#include "engine/platform/folder_list.h"
#include "engine/strings.h"

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace

bool IsDnsLabel(std::string_view name) {
    if (name.empty() || name.size() > 63 || name.front() == '-' || name.back() == '-') return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c < 0x80 && std::isalnum(c) != 0) || c == '-';
    });
}

const TSite* TSiteList::Find(std::string_view name) const {
    const std::string wanted = Lower(name);
    for (const auto& site : Sites)
        if (site.Name == wanted) return &site;
    return nullptr;
}

TSiteList ScanSites(const std::string& folder) {
    TSiteList list;
    if (folder.empty()) return list;
    list.Folder = ExpandFileName(folder);
    while (list.Folder.size() > 1 && list.Folder.back() == '/') list.Folder.pop_back();
    for (const auto& entry : SubfolderNames(list.Folder)) {
        const std::string path = list.Folder + "/" + entry;
        if (!IsDnsLabel(entry)) {
            list.Skipped.push_back("Site folder " + path +
                                   " skipped: its name is no DNS label (letters, digits, \"-\")");
            continue;
        }
        if (list.Find(entry) != nullptr) {
            list.Skipped.push_back("Site folder " + path + " skipped: the site " + Lower(entry) +
                                   " is served from another folder already");
            continue;
        }
        TSite site;
        site.Name = Lower(entry);
        site.Folder = path;
        site.Root = FileExists(path + "/public/index.php") ? path + "/public" : path;
        if (FileExists(path + "/" + kSiteConfigName))
            site.ConfigPath = path + "/" + kSiteConfigName;
        site.ApplicationByItself = site.ConfigPath.empty() &&
                                   FileExists(site.Root + "/index.php") &&
                                   !FileExists(site.Root + "/index.html");
        list.Sites.push_back(std::move(site));
    }
    std::sort(list.Sites.begin(), list.Sites.end(),
              [](const TSite& a, const TSite& b) { return a.Name < b.Name; });
    return list;
}

THostSite SiteOfHost(std::string_view host) {
    THostSite result;
    std::string name;
    if (!host.empty() && host.front() == '[') return result;  // an IPv6 address
    name = Lower(host.substr(0, host.find(':')));
    if (!name.empty() && name.back() == '.') name.pop_back();
    static constexpr std::string_view kSuffix = ".localhost";
    if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return result;
    const std::string label = name.substr(0, name.size() - kSuffix.size());
    if (IsDnsLabel(label))
        result.Name = label;
    else
        result.Unmatchable = true;
    return result;
}

const std::vector<std::string>& SiteConfigKeys() {
    static const std::vector<std::string> keys = {
        "APPLICATION",  "INDEX",          "FALLBACK",    "FOLDER_REDIRECT",
        "HIDE_PRIVATE", "SCRIPT_TIMEOUT", "SESSION_PAGE"};
    return keys;
}

const TSiteServing* TSiteTable::Find(std::string_view name) const {
    const std::string wanted = Lower(name);
    for (const auto& serving : Sites)
        if (serving.Site.Name == wanted) return &serving;
    return nullptr;
}

bool ApplicationModeAnywhere(const TServerSettings& root, const TSiteTable& sites) {
    return root.Application ||
           std::any_of(sites.Sites.begin(), sites.Sites.end(),
                       [](const TSiteServing& site) { return site.Settings->Application; });
}

std::shared_ptr<const TSiteTable> MakeSiteTable(const TSiteList& list, const TServerSettings& base,
                                                const std::string& programFolder,
                                                std::vector<std::string>& ignored) {
    auto table = std::make_shared<TSiteTable>();
    table->Folder = list.Folder;
    for (const TSite& site : list.Sites) {
        auto settings = std::make_shared<TServerSettings>(base);
        settings->Root = site.Root;
        if (!site.ConfigPath.empty() || site.ApplicationByItself) {
            TConfigIni ini;
            if (!site.ConfigPath.empty()) {
                ini.LoadFromFile(site.ConfigPath);
                for (const std::string& key : ini.KeyNames("CONFIG")) {
                    const auto& allowed = SiteConfigKeys();
                    const bool known =
                        std::any_of(allowed.begin(), allowed.end(),
                                    [&](const std::string& k) { return SameText(k, key); });
                    if (!known)
                        ignored.push_back("Site " + site.Name + ": " + site.ConfigPath +
                                          " may not set " + key + "; ignored");
                }
            } else {
                ini.SetText("[CONFIG]\nAPPLICATION=1\n");
            }
            const TServerSettings own =
                ReadServerSettings(ini, programFolder, TSettingsReader::ServerWindow);
            for (const std::string& name : SiteConfigKeys()) {
                const TSettingKey* key = FindSettingKey(name);
                if (key != nullptr)
                    std::visit([&](auto field) { (*settings).*field = own.*field; }, key->Field);
            }
        }
        table->Sites.push_back({site, std::move(settings)});
    }
    return table;
}
