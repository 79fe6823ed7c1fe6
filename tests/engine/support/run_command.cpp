#include "run_command.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

int RunCommand(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    std::array<char, 4096> piece{};
    std::size_t n = 0;
    while ((n = std::fread(piece.data(), 1, piece.size(), pipe)) > 0)
        output.append(piece.data(), n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
