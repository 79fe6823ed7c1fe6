#pragma once

#include <cstddef>

// What this process may use of the machine: descriptors and processors.
namespace platform {

// Raises the soft open-file limit to the hard one, so a busy server runs out
// of descriptors as late as the system allows. Returns the soft limit now in
// force (unchanged when it cannot be raised).
std::size_t RaiseOpenFileLimit();
// The soft open-file limit in force.
std::size_t OpenFileLimit();
// Processors this process may run on (its affinity mask), at least 1.
std::size_t UsableCpuCount();

}  // namespace platform
