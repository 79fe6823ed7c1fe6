#pragma once

#include <string>

// The folder that holds the running program (of /proc/self/exe), without a
// trailing "/". server.conf and the default web root "www" live there.
std::string ProgramFolder();
