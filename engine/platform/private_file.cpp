#include "engine/platform/private_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "engine/base/exceptions.h"
#include "engine/base/format.h"
#include "engine/platform/file_system.h"

TPrivateAppendFile::TPrivateAppendFile(const std::string& path) {
    if (path.find('\0') == std::string::npos)
        FFile = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (FFile < 0) throw EFCreateError(Format("Cannot create file %s", path.c_str()));
}

TPrivateAppendFile::~TPrivateAppendFile() {
    if (FFile >= 0) ::close(FFile);
}

int TPrivateAppendFile::Append(std::string_view text) {
    return WriteWhole(FFile, text);
}
