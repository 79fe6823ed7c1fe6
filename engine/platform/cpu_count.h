#pragma once

// How many CPUs this process may run on (its affinity mask, as taskset sets
// it), at least 1.
int UsableCpuCount();
