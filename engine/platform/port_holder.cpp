#include "engine/platform/port_holder.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

constexpr const char* kListenState = "0A";

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool IsNumber(const char* name) {
    if (*name == '\0') return false;
    for (const char* c = name; *c != '\0'; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

// The process holding a descriptor of that socket, or 0 when none that this
// user may look into does.
int ProcessOfSocket(const std::vector<unsigned long>& inodes) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return 0;
    int found = 0;
    while (found == 0) {
        const dirent* entry = ::readdir(proc);
        if (entry == nullptr) break;
        if (!IsNumber(entry->d_name)) continue;
        const std::string fdFolder = std::string("/proc/") + entry->d_name + "/fd";
        DIR* fds = ::opendir(fdFolder.c_str());
        if (fds == nullptr) continue;  // another user's process
        while (const dirent* fd = ::readdir(fds)) {
            char target[64];
            const std::string link = fdFolder + "/" + fd->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            for (unsigned long inode : inodes) {
                if (std::string(target) == "socket:[" + std::to_string(inode) + "]") {
                    found = std::atoi(entry->d_name);
                    break;
                }
            }
            if (found != 0) break;
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

}  // namespace

std::vector<unsigned long> ListeningInodes(std::string_view procNetText, int port) {
    std::vector<unsigned long> inodes;
    std::istringstream lines{std::string(procNetText)};
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        const std::size_t colon = local.rfind(':');
        if (colon == std::string::npos || state != kListenState) continue;
        if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) inodes.push_back(inode);
    }
    return inodes;
}

TPortHolder FindPortHolder(int port) {
    TPortHolder holder;
    std::vector<unsigned long> inodes = ListeningInodes(ReadText("/proc/net/tcp"), port);
    const std::vector<unsigned long> six = ListeningInodes(ReadText("/proc/net/tcp6"), port);
    inodes.insert(inodes.end(), six.begin(), six.end());
    if (inodes.empty()) return holder;
    holder.Found = true;
    holder.Pid = ProcessOfSocket(inodes);
    if (holder.Pid != 0) {
        holder.Name = ReadText("/proc/" + std::to_string(holder.Pid) + "/comm");
        while (!holder.Name.empty() && (holder.Name.back() == '\n' || holder.Name.back() == '\r'))
            holder.Name.pop_back();
    }
    return holder;
}
