#include "engine/base/exceptions.h"

#include <cerrno>
#include <cstring>

#include "engine/base/format.h"

std::string InOutErrorText(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return "Invalid filename";
        case EACCES:
        case EPERM:
        case EROFS:
            return "File access denied";
        case ENOSPC:
        case EDQUOT:
            return "Disk full";
        default:
            return Format("I/O error %d", err);
    }
}

void RaiseInOutError(int err) {
    throw EInOutError(InOutErrorText(err), err);
}

std::string SystemReason(int err) {
    char buffer[256];
    // The GNU form may return a static text instead of filling the buffer.
    const char* text = strerror_r(err, buffer, sizeof(buffer));
    return text ? text : "error " + std::to_string(err);
}

void RaiseLastOSError(int err) {
    throw EOSError(Format("System Error.  Code: %d.\n%s", err, std::strerror(err)), err);
}

void RaiseFOpenError(const std::string& path, int err) {
    throw EFOpenError(Format("Cannot open file \"%s\". %s", path.c_str(), std::strerror(err)));
}

void RaiseFCreateError(const std::string& path) {
    throw EFCreateError(Format("Cannot create file %s", path.c_str()));
}

EIdSocketError::EIdSocketError(int errorCode)
    : EIdException(Format("Socket Error # %d\r\n%s", errorCode, std::strerror(errorCode))),
      LastError(errorCode) {}
