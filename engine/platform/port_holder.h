#pragma once

#include <string>
#include <string_view>
#include <vector>

// Who listens on a TCP port, as far as /proc shows it to this user.
struct TPortHolder {
    bool Found = false;  // a listening socket on the port is there
    int Pid = 0;         // 0: its process is not visible to this user
    std::string Name;    // the process's command name
};

TPortHolder FindPortHolder(int port);

// The socket inodes listening on port in a /proc/net/tcp or tcp6 text.
std::vector<unsigned long> ListeningInodes(std::string_view procNetText, int port);
