#include "engine/platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/exceptions.h"
#include "engine/base/format.h"
#include "engine/platform/file_system.h"

TPrivateAppendFile::TPrivateAppendFile(const std::string& path) {
    // O_NONBLOCK: a FIFO at the path fails at once instead of waiting for a reader.
    if (path.find('\0') == std::string::npos)
        FFile = ::open(path.c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat info {};
    const bool usable = FFile >= 0 && ::fstat(FFile, &info) == 0 && S_ISREG(info.st_mode) &&
                        ((info.st_mode & 07777) == 0600 || ::fchmod(FFile, 0600) == 0);
    if (!usable) {
        if (FFile >= 0) ::close(FFile);
        FFile = -1;
        throw EFCreateError(Format("Cannot create file %s", path.c_str()));
    }
}

TPrivateAppendFile::~TPrivateAppendFile() {
    if (FFile >= 0) ::close(FFile);
}

int TPrivateAppendFile::Append(std::string_view text) {
    return WriteWhole(FFile, text);
}
