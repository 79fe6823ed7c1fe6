#include "engine/platform/random.h"

#include <sys/random.h>

#include <cerrno>

#include "engine/base/exceptions.h"

namespace platform {

void StrongRandomBytes(void* buffer, std::size_t count) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        ssize_t got = getrandom(out, count, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            RaiseLastOSError(errno);
        }
        out += got;
        count -= static_cast<std::size_t>(got);
    }
}

}  // namespace platform
