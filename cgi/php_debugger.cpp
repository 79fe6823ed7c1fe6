#include "cgi/php_debugger.h"

#include <chrono>

#include "engine/header_list.h"

namespace {

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
        if (name == n) return true;
    return false;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The names of "name=value" pieces separated by separator.
template <typename TVisit>
void ForEachName(std::string_view text, char separator, TVisit visit) {
    while (!text.empty()) {
        const std::size_t end = text.find(separator);
        const std::string_view piece = text.substr(0, end);
        visit(Trimmed(piece.substr(0, piece.find('='))));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

bool HasXdebugTrigger(std::string_view queryString, const TIdHeaderList& headerLines) {
    bool found = false;
    ForEachName(queryString, '&', [&](std::string_view name) {
        found = found || IsOneOf(name, {"XDEBUG_SESSION_START", "XDEBUG_TRIGGER"});
    });
    if (found) return true;
    TStringList cookies;
    headerLines.CollectValues("Cookie", &cookies);
    for (std::size_t i = 0; i < cookies.Count() && !found; ++i)
        ForEachName(cookies[i], ';', [&](std::string_view name) {
            found = found || IsOneOf(name, {"XDEBUG_SESSION", "XDEBUG_TRIGGER"});
        });
    return found;
}

bool IsLoopbackAddress(std::string_view address) {
    if (address == "::1") return true;
    constexpr std::string_view mapped = "::ffff:";
    if (address.substr(0, mapped.size()) == mapped) address.remove_prefix(mapped.size());
    return address.substr(0, 4) == "127.";
}

std::vector<std::string> XdebugArguments(const std::string& extension, int clientPort) {
    return {"-d", "zend_extension=" + extension,
            "-d", "xdebug.mode=debug",
            "-d", "xdebug.start_with_request=trigger",
            "-d", "xdebug.client_host=127.0.0.1",
            "-d", "xdebug.client_port=" + std::to_string(clientPort),
            "-d", "xdebug.discover_client_host=0",
            "-d", "max_execution_time=0"};
}

bool TPhpDebugGate::Enter(const std::string& what, const std::string& startText, int waitMs,
                          std::string& holder) {
    std::unique_lock lock(FLock);
    if (!FFree.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return !FBusy; })) {
        holder = FHolder;
        return false;
    }
    FBusy = true;
    FHolder = what + " since " + startText;
    return true;
}

void TPhpDebugGate::Leave() {
    {
        std::lock_guard lock(FLock);
        FBusy = false;
        FHolder.clear();
    }
    FFree.notify_one();
}
