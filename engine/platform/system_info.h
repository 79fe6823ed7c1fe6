#pragma once

#include <cstdint>
#include <string>

// What the About box and the program start ask about the running system.

// The system's name, release ("6.1.0-18-amd64") and version texts (uname).
struct TSystemVersion {
    std::string Name, Release, Version;
};

// False when the system does not tell.
bool QuerySystemVersion(TSystemVersion& version);

// Total physical memory in units of 1024 bytes, rounded down (sysinfo); 0 when
// the system does not tell.
uint64_t TotalPhysicalMemoryKB();

// The process runs with the effective user id of root.
bool RunsAsRoot();
