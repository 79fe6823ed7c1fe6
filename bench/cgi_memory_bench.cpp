// Peak memory of the server while CGI children write large outputs. The engine's HTTP server
// runs in this process on 127.0.0.1 with a handler that starts this same program as the CGI
// child; N clients fetch at once and read the answers to their end.
//   cgi_memory_bench body|header [CHILDREN [MIB]]   (default 7 children, 16 MiB each)
// body: the output is mostly body (a download); header: the output is mostly header block
// (MIB MiB before the first CR LF CR LF, as a flooding child writes it). Prints resident
// memory before, the peak while the requests ran (VmHWM) and after.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cgi/cgi_runner.h"
#include "engine/http_server.h"

namespace {

void WriteAll(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(1, data.data() + done, data.size() - done);
        if (n <= 0) std::exit(1);
        done += static_cast<std::size_t>(n);
    }
}

// As the CGI child: QUERY_STRING is "body=MIB" or "header=MIB".
int Child(const std::string& query) {
    const std::size_t eq = query.find('=');
    const std::string kind = query.substr(0, eq);
    const long mib = std::atol(query.c_str() + eq + 1);
    const std::string block(1 << 20, kind == "body" ? 'b' : 'f');
    if (kind == "header")
        for (long i = 0; i < mib; ++i) WriteAll(block);
    WriteAll("Content-Type: application/octet-stream\r\n\r\n");
    if (kind == "body")
        for (long i = 0; i < mib; ++i) WriteAll(block);
    WriteAll("end\n");
    return 0;
}

long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t len = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, len, field) == 0) return std::atol(line.c_str() + len);
    return -1;
}

// Bytes of the whole answer, or -1 when it did not start with a 200 status line.
long long Fetch(int port, const std::string& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: bench\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
        ::close(fd);
        return -1;
    }
    char buffer[65536];
    std::string head;
    long long total = 0;
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) {
        if (head.size() < 16)
            head.append(buffer, static_cast<std::size_t>(std::min<ssize_t>(n, 16)));
        total += n;
    }
    ::close(fd);
    return head.rfind("HTTP/1.1 200", 0) == 0 ? total : -1;
}

void RunCase(int port, const char* name, const std::string& target, int children, long mib) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKiB("VmRSS:");
    std::vector<long long> sizes(static_cast<std::size_t>(children));
    std::vector<std::thread> clients;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < children; ++i)
        clients.emplace_back([&, i] { sizes[static_cast<std::size_t>(i)] = Fetch(port, target); });
    for (auto& t : clients) t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int failed = 0;
    for (long long size : sizes)
        if (size < mib * 1048576) ++failed;
    const long peak = StatusKiB("VmHWM:");
    std::printf(
        "%-7s %d x %ld MiB: rss before %ld KiB, peak %ld KiB (+%ld KiB, %.1f x the "
        "output), after %ld KiB; %.2f s; failed %d\n",
        name, children, mib, before, peak, peak - before,
        (peak - before) / (children * mib * 1024.0), StatusKiB("VmRSS:"), seconds, failed);
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* gateway = std::getenv("GATEWAY_INTERFACE"); gateway && *gateway) {
        const char* query = std::getenv("QUERY_STRING");
        return Child(query ? query : "");
    }
    const std::string kind = argc > 1 ? argv[1] : "body";
    if (kind != "body" && kind != "header") {
        std::fprintf(stderr, "usage: cgi_memory_bench body|header [CHILDREN [MIB]]\n");
        return 2;
    }
    const int children = argc > 2 ? std::atoi(argv[2]) : 7;
    const long mib = argc > 3 ? std::atol(argv[3]) : 16;
    signal(SIGPIPE, SIG_IGN);
    char self[4096];
    const ssize_t len = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (len <= 0) return 1;
    const std::string program(self, static_cast<std::size_t>(len));
    const std::string root = program.substr(0, program.rfind('/'));

    auto server = std::make_shared<TIdHTTPServer>();
    TidCGIRunner runner;
    runner.ChangeSettings(
        [&](TCGIRunnerSettings& s) { s.ServerSoftware = server->ServerSoftware; });
    runner.ChangeSettings([&](TCGIRunnerSettings& s) { s.TimeOutMs = 60000; });
    server->Bindings.Add("127.0.0.1", 0);
    server->OnCommandGet = [&](TIdPeerThread& thread, TIdHTTPRequestInfo& request,
                               TIdHTTPResponseInfo& response) {
        runner.RunScript(program, thread, request, response, root, "");
    };
    server->SetActive(true);
    const int port = server->Bindings[0].Port;
    const std::string size = std::to_string(mib);
    RunCase(port, kind.c_str(), "/bench.exe?" + kind + "=" + size, children, mib);
    server->SetActive(false);
    return 0;
}
