#pragma once

#include <string>

// Runs a shell command line; its exit status (-1 when it did not exit), with
// what it printed on both streams in output.
int RunCommand(const std::string& command, std::string& output);
