#pragma once

#include <string>

// The name of a signal number as people read it ("SIGSEGV"), or "signal N"
// for a number the system has no name for.
std::string SignalName(int signal);
