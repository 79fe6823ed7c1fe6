#pragma once

#include <string>

// printf-style formatting into a byte string; the failure texts below the
// engine need it as much as the engine's own messages do.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
