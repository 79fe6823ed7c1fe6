#include "server/listen_setting.h"

#include <algorithm>

#include "engine/platform/socket.h"
#include "engine/strings.h"

bool ParseListenSetting(std::string_view text, std::vector<std::string>& addresses,
                        std::string& error) {
    std::vector<std::string> found;
    const std::string word = Trim(text);
    if (word.empty() || SameText(word, "all")) {
        found = {"0.0.0.0"};
    } else if (SameText(word, "all6")) {
        found = {"0.0.0.0", "::"};
    } else if (SameText(word, "local")) {
        found = {"127.0.0.1", "::1"};
    } else {
        std::size_t i = 0;
        while (i < word.size()) {
            if (word[i] == ' ' || word[i] == '\t' || word[i] == ',') {
                ++i;
                continue;
            }
            std::size_t end = word.find_first_of(" \t,", i);
            if (end == std::string::npos) end = word.size();
            std::string item = word.substr(i, end - i);
            i = end;
            if (item.size() >= 2 && item.front() == '[' && item.back() == ']')
                item = item.substr(1, item.size() - 2);
            std::string canonical;
            if (!platform::ReadAddressLiteral(item, canonical)) {
                error = "\"" + item +
                        "\" is not an IPv4 or IPv6 address (nor all, all6 or local; no ports)";
                return false;
            }
            if (std::find(found.begin(), found.end(), canonical) == found.end())
                found.push_back(canonical);
        }
    }
    addresses = std::move(found);
    return true;
}
