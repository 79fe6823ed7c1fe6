#pragma once

#include <string>

// Whether this process may bind a port below 1024, decided from what the
// system says about the process rather than by trying a bind.
struct TPortBindRights {
    bool Root = false;                 // effective user id 0
    bool NetBindService = false;       // CAP_NET_BIND_SERVICE in the effective set
    int UnprivilegedPortStart = 1024;  // net.ipv4.ip_unprivileged_port_start
};

// The rights of the running process. What cannot be read counts as no right
// (and the start as 1024, the kernel's default).
TPortBindRights SystemPortBindRights();

// The "CapEff:" line of a /proc/<pid>/status text holds CAP_NET_BIND_SERVICE.
bool StatusHasNetBindService(const std::string& statusText);

// Whether a process with these rights may bind port.
bool MayBindPort(const TPortBindRights& rights, int port);
