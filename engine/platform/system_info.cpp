#include "engine/platform/system_info.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

bool QuerySystemVersion(TSystemVersion& version) {
    utsname info{};
    if (::uname(&info) != 0) return false;
    version = TSystemVersion{info.sysname, info.release, info.version};
    return true;
}

uint64_t TotalPhysicalMemoryKB() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return 0;
    return static_cast<uint64_t>(info.totalram) * info.mem_unit / 1024;
}

bool RunsAsRoot() {
    return ::geteuid() == 0;
}
