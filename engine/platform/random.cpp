#include "engine/platform/random.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/exceptions.h"
#include "engine/limits.h"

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

void BufferedStrongRandomBytes(void* buffer, std::size_t count) {
    struct TBlock {
        unsigned char Bytes[limits::RandomBlockSize];
        std::size_t Used = limits::RandomBlockSize;
    };
    thread_local TBlock block;
    auto* out = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        if (block.Used == sizeof block.Bytes) {
            StrongRandomBytes(block.Bytes, sizeof block.Bytes);
            block.Used = 0;
        }
        const std::size_t take = std::min(count, sizeof block.Bytes - block.Used);
        std::memcpy(out, block.Bytes + block.Used, take);
        // Handed-out bytes do not stay behind in the block.
        std::memset(block.Bytes + block.Used, 0, take);
        block.Used += take;
        out += take;
        count -= take;
    }
}

}  // namespace platform
