#include "cgi_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

TChildRun RunCgiChild(const std::string& program, const std::string& workFolder,
                      const std::vector<std::string>& environment, const TBodyProducer& body) {
    TChildRun run;
    // A child that stops reading must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0) return run;
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, workFolder.c_str());
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    std::vector<char*> envp;
    for (const std::string& line : environment) envp.push_back(const_cast<char*>(line.c_str()));
    envp.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    if (spawned != 0) {
        close(input[1]);
        close(output[0]);
        return run;
    }
    run.Started = true;

    std::thread writer([&body, fd = input[1]] {
        body([fd](std::string_view piece) {
            while (!piece.empty()) {
                const ssize_t written = write(fd, piece.data(), piece.size());
                if (written < 0 && errno == EINTR) continue;
                if (written <= 0) return false;
                piece.remove_prefix(static_cast<std::size_t>(written));
            }
            return true;
        });
        close(fd);
    });
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(output[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        run.Output.append(buffer, static_cast<std::size_t>(got));
    }
    close(output[0]);
    writer.join();

    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.MaxRssKiB = usage.ru_maxrss;
    return run;
}

void FillPattern(std::uint64_t offset, char* buffer, std::size_t count) {
    std::uint64_t wordIndex = ~std::uint64_t{0};
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t at = offset + i;
        if (at / 8 != wordIndex) {
            wordIndex = at / 8;
            std::uint64_t x = wordIndex + 0x9e3779b97f4a7c15ULL;
            x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
            x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
            word = x ^ (x >> 31);
        }
        buffer[i] = static_cast<char>(word >> (8 * (at % 8)));
    }
}

void TLargeUpload::Send(const std::function<bool(std::string_view)>& send) const {
    if (!send(Head)) return;
    std::string chunk(1 << 20, '\0');
    for (std::uint64_t sent = 0; sent < FileSize;) {
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), FileSize - sent));
        FillPattern(sent, chunk.data(), count);
        if (!send(std::string_view(chunk.data(), count))) return;
        sent += count;
    }
    send(Tail);
}

TLargeUpload MakeLargeUpload(std::uint64_t fileSize, const std::string& fileName) {
    TLargeUpload upload;
    upload.Boundary = "----VeskaraBoundary7MA4YWxkTrZu0gW";
    const std::string delimiter = "--" + upload.Boundary;
    upload.Head = delimiter +
                  "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nlarge\r\n" +
                  delimiter + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                  fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    upload.Tail = "\r\n" + delimiter + "--\r\n";
    upload.FileSize = fileSize;
    return upload;
}

TTempFolder::TTempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "veskara-upload-XXXXXX").string();
    if (mkdtemp(pattern.data())) FPath = pattern;
}

TTempFolder::~TTempFolder() {
    std::error_code ignored;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, ignored);
}
