#include "engine/platform/port_rights.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "engine/platform/file_system.h"

namespace {

// The capability's bit number in the kernel's capability sets.
constexpr int kCapNetBindService = 10;

}  // namespace

bool StatusHasNetBindService(const std::string& statusText) {
    const std::string key = "\nCapEff:";
    const std::string text = "\n" + statusText;
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return false;
    const char* hex = text.c_str() + at + key.size();
    char* end = nullptr;
    const unsigned long long mask = std::strtoull(hex, &end, 16);
    if (end == hex) return false;
    return ((mask >> kCapNetBindService) & 1u) != 0;
}

TPortBindRights SystemPortBindRights() {
    TPortBindRights rights;
    rights.Root = geteuid() == 0;
    std::string status;
    if (TryReadWholeFile("/proc/self/status", status))
        rights.NetBindService = StatusHasNetBindService(status);
    std::string start;
    if (TryReadWholeFile("/proc/sys/net/ipv4/ip_unprivileged_port_start", start)) {
        char* end = nullptr;
        const long value = std::strtol(start.c_str(), &end, 10);
        if (end != start.c_str() && value >= 0 && value <= 65536)
            rights.UnprivilegedPortStart = static_cast<int>(value);
    }
    return rights;
}

bool MayBindPort(const TPortBindRights& rights, int port) {
    return rights.Root || rights.NetBindService || port >= rights.UnprivilegedPortStart;
}
