// A CGI program for the tests. It prints a header block, then what it received:
// its arguments, its environment in the order given, its open descriptors and
// its standard input. Its query (QUERY_STRING, pairs joined by "&") changes
// what it does:
//   stderr=TEXT     writes TEXT and a line end to standard error
//   grandchild=MS   leaves a process behind that holds standard output for MS
//   flood=MIB       writes MIB MiB of output before reading its input
//   sleep=MS        sleeps MS before reading its input
//   slowread=MS     reads its input 32 KiB at a time, sleeping MS before each read
//   ignoreinput=1   never reads its input
//   header=TEXT     writes TEXT (percent-decoded) in place of its header block
//   binary=N        after the header block writes N bytes cycling through all
//                   byte values, and nothing else
//   endless=1       writes its header block, then bytes without end
//   segv=TEXT       writes its header block and TEXT, then dies of SIGSEGV
//   exclusive=PATH  holds the file PATH while it runs and prints "EXCLUSIVE ok",
//                   or "EXCLUSIVE overlap" when another run held it already
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string Decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(
                static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16)));
            i += 2;
        } else if (text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::map<std::string, std::string> ParseQuery(const char* query) {
    std::map<std::string, std::string> options;
    std::string rest = query ? query : "";
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string pair = rest.substr(0, amp);
        rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        options[pair.substr(0, eq)] = eq == std::string::npos ? "" : Decode(pair.substr(eq + 1));
    }
    return options;
}

void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) std::exit(3);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void WriteAll(int fd, const std::string& text) {
    WriteAll(fd, text.data(), text.size());
}

void SleepMs(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

std::string ReadInput(long pauseMs) {
    std::string input;
    char buffer[65536];
    const std::size_t piece = pauseMs > 0 ? 32768 : sizeof(buffer);
    for (;;) {
        if (pauseMs > 0) SleepMs(pauseMs);
        const ssize_t n = read(0, buffer, piece);
        if (n > 0) {
            input.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return input;
        }
    }
}

unsigned long long Fnv1a(const std::string& text) {
    unsigned long long hash = 1469598103934665603ull;
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = ParseQuery(std::getenv("QUERY_STRING"));
    std::string exclusive;
    if (options.count("exclusive")) {
        const int fd = open(options["exclusive"].c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        exclusive = fd >= 0 ? "ok" : "overlap";
        if (fd >= 0) close(fd);
    }
    if (options.count("stderr")) WriteAll(2, options["stderr"] + "\n");
    if (options.count("grandchild")) {
        const long ms = std::atol(options["grandchild"].c_str());
        if (fork() == 0) {
            SleepMs(ms);
            _exit(0);
        }
    }
    if (options.count("flood")) {
        const std::string block(1 << 20, 'f');
        for (long i = 0; i < std::atol(options["flood"].c_str()); ++i) WriteAll(1, block);
    }
    if (options.count("sleep")) SleepMs(std::atol(options["sleep"].c_str()));
    const std::string header =
        options.count("header") ? options["header"] : "Content-Type: text/plain\r\n\r\n";
    if (options.count("segv")) {
        WriteAll(1, header + options["segv"]);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // A sanitizer's own handler would turn the signal into an abort.
        signal(SIGSEGV, SIG_DFL);
        raise(SIGSEGV);
    }
    if (options.count("endless")) {
        WriteAll(1, header);
        const std::string block(1 << 16, 'e');
        for (;;) WriteAll(1, block);
    }
    if (options.count("binary")) {
        WriteAll(1, header);
        const long n = std::atol(options["binary"].c_str());
        std::string bytes(static_cast<std::size_t>(n), '\0');
        for (long i = 0; i < n; ++i)
            bytes[static_cast<std::size_t>(i)] = static_cast<char>(i & 0xff);
        WriteAll(1, bytes);
        return 0;
    }
    const std::string input =
        options.count("ignoreinput") ? "" : ReadInput(std::atol(options["slowread"].c_str()));

    std::string out = header;
    out += "ARGC " + std::to_string(argc) + "\n";
    for (int i = 0; i < argc; ++i) out += "ARG " + std::string(argv[i]) + "\n";
    for (char** e = environ; *e; ++e) out += "ENV " + std::string(*e) + "\n";
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == dirfd(dir)) continue;
            out += "FD " + std::string(entry->d_name) + "\n";
        }
        closedir(dir);
    }
    char hash[32];
    std::snprintf(hash, sizeof(hash), "%016llx", Fnv1a(input));
    out += "INPUT-LENGTH " + std::to_string(input.size()) + "\n";
    out += "INPUT-HASH " + std::string(hash) + "\n";
    out += "INPUT\n" + input;
    if (exclusive == "ok") unlink(options["exclusive"].c_str());
    if (!exclusive.empty()) out = header + "EXCLUSIVE " + exclusive + "\n";
    WriteAll(1, out);
    return 0;
}
