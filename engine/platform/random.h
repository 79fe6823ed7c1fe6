#pragma once

#include <cstddef>

namespace platform {

// Fills the buffer from the kernel's cryptographically strong source; raises
// EOSError when the source fails.
void StrongRandomBytes(void* buffer, std::size_t count);

// The same source read ahead in blocks per thread, so that many small draws
// cost one system call between them. Each byte is handed out once.
void BufferedStrongRandomBytes(void* buffer, std::size_t count);

}  // namespace platform
