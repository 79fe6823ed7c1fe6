// What a chunked request body costs the server beside a plain one of the same
// size on the wire: CPU time (getrusage of the server's process, all its
// threads) per byte received.
//
//   chunk_bench measure [CHUNKS [CHUNK_SIZE [ROUNDS]]]
//       runs the engine's HTTP server in this process on 127.0.0.1 and a
//       forked client that posts, each round, a body of CHUNKS chunks of
//       CHUNK_SIZE bytes (default 16777216 chunks of 1 byte) and a body with
//       a Content-Length of the same wire size; prints a row per body and the
//       ratio of CPU per received byte, chunked over plain.
//   chunk_bench send PORT chunked|plain [CHUNKS [CHUNK_SIZE]]
//       only the client: posts one such body to a server on 127.0.0.1:PORT
//       (for strace -c on veskara-server) and prints the status line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/http_request_info.h"
#include "engine/http_response_info.h"
#include "engine/http_server.h"

namespace {

struct TBody {
    std::string Head;
    std::string Bytes;  // the body as it goes on the wire
    uint64_t Decoded = 0;
};

TBody Chunked(uint64_t chunks, std::size_t size) {
    TBody body;
    char line[32];
    std::snprintf(line, sizeof(line), "%zx\r\n", size);
    const std::string one = line + std::string(size, 'c') + "\r\n";
    body.Bytes.reserve(one.size() * chunks + 5);
    for (uint64_t i = 0; i < chunks; ++i) body.Bytes += one;
    body.Bytes += "0\r\n\r\n";
    body.Decoded = chunks * size;
    body.Head =
        "POST /upload HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    return body;
}

std::string PlainHead(uint64_t length) {
    return "POST /upload HTTP/1.1\r\nHost: bench\r\nConnection: close\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

// A body with a Content-Length whose request is wireBytes long, head included.
TBody Plain(uint64_t wireBytes) {
    uint64_t length = wireBytes - PlainHead(wireBytes).size();
    length = wireBytes - PlainHead(length).size();
    TBody body;
    body.Bytes.assign(length, 'p');
    body.Decoded = length;
    body.Head = PlainHead(length);
    return body;
}

bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, std::min<std::size_t>(size, 1 << 20), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Posts the body and returns the answer's status line ("" when none came).
std::string Post(int port, const TBody& body) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return "";
    std::string answer;
    if (SendAll(fd, body.Head.data(), body.Head.size()) &&
        SendAll(fd, body.Bytes.data(), body.Bytes.size())) {
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The server's CPU time for one body, the client in a process of its own.
double Measure(int port, const TBody& body, double& wallSeconds) {
    const double before = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const pid_t client = fork();
    if (client == 0) {
        const std::string status = Post(port, body);
        _exit(status.find(" 200 ") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    waitpid(client, &status, 0);
    wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the client got no 200\n");
        std::exit(1);
    }
    return CpuSeconds() - before;
}

int RunMeasure(uint64_t chunks, std::size_t size, int rounds) {
    TIdHTTPServer server;
    server.Bindings.Add("127.0.0.1", 0);
    server.OnCommandGet = [](TIdPeerThread&, TIdHTTPRequestInfo& request,
                             TIdHTTPResponseInfo& response) {
        response.BodyText = std::to_string(request.ContentLength());
    };
    server.SetActive(true);
    const int port = server.Bindings[0].Port;
    const TBody chunked = Chunked(chunks, size);
    const TBody plain = Plain(chunked.Head.size() + chunked.Bytes.size());
    std::printf("%-8s %12s %12s %10s %10s %12s\n", "body", "wire MiB", "decoded MiB", "CPU ms",
                "wall ms", "CPU ns/byte");
    double chunkedCpu = 0, plainCpu = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const TBody* body : {&chunked, &plain}) {
            double wall = 0;
            const double cpu = Measure(port, *body, wall);
            const double wire = static_cast<double>(body->Head.size() + body->Bytes.size());
            std::printf("%-8s %12.1f %12.1f %10.1f %10.1f %12.2f\n",
                        body == &chunked ? "chunked" : "plain", wire / 1048576.0,
                        static_cast<double>(body->Decoded) / 1048576.0, cpu * 1e3, wall * 1e3,
                        cpu * 1e9 / wire);
            (body == &chunked ? chunkedCpu : plainCpu) += cpu;
        }
    }
    std::printf("chunks of %zu bytes: CPU per received byte, chunked / plain = %.2f\n", size,
                chunkedCpu / plainCpu);
    server.SetActive(false);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const auto number = [&](int i, uint64_t otherwise) {
        return argc > i ? std::strtoull(argv[i], nullptr, 10) : otherwise;
    };
    if (mode == "measure")
        return RunMeasure(number(2, 16777216), number(3, 1), static_cast<int>(number(4, 3)));
    if (mode == "send" && argc >= 4) {
        const int port = std::atoi(argv[2]);
        const TBody chunked = Chunked(number(4, 1048576), number(5, 1));
        const std::string kind = argv[3];
        const TBody body =
            kind == "plain" ? Plain(chunked.Head.size() + chunked.Bytes.size()) : chunked;
        std::printf("%s\n", Post(port, body).c_str());
        return 0;
    }
    std::fprintf(stderr,
                 "usage: chunk_bench measure [CHUNKS [SIZE [ROUNDS]]] | send PORT "
                 "chunked|plain [CHUNKS [SIZE]]\n");
    return 2;
}
