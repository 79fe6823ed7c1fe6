#pragma once

#include <cstddef>

namespace platform {

// Fills the buffer from the kernel's cryptographically strong source; raises
// EOSError when the source fails.
void StrongRandomBytes(void* buffer, std::size_t count);

}  // namespace platform
