// Whole requests through the command loop of a live server on loopback. The input is cut into
// several writes at each "\x00\x01", so that the loop meets lines and bodies split anywhere.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/http_server.h"
#include "fuzz_input.h"

namespace {

TIdHTTPServer& Server() {
    static TIdHTTPServer* server = [] {
        signal(SIGPIPE, SIG_IGN);
        auto* s = new TIdHTTPServer();
        s->KeepAlive = true;
        s->Bindings.Add("127.0.0.1", 0);
        s->OnCommandGet = [](TIdPeerThread&, TIdHTTPRequestInfo& request,
                             TIdHTTPResponseInfo& response) {
            // Reads what a dispatcher would read, so that every record field is touched.
            response.BodyText = request.RequestPath + request.QueryText + request.Host +
                                request.CredentialUser + request.ParamList.Text();
        };
        s->SetActive(true);
        return s;
    }();
    return *server;
}

int Connect(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A busy machine can refuse a loopback connect for a moment (a full backlog); only a
    // server that stays unreachable is a finding.
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) std::abort();
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
        const int err = errno;
        close(fd);
        fd = -1;
        if (attempt == 100) {
            std::fprintf(stderr, "server unreachable: %s\n", std::strerror(err));
            std::abort();
        }
        usleep(50000);
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A server that neither answers nor closes within this is a hang worth keeping.
    timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const int fd = Connect(Server().Bindings[0].Port);
    TFuzzInput input(data, size);
    bool sent = true;
    while (sent && !input.Empty()) {
        std::string_view piece = input.Next();
        while (!piece.empty()) {
            ssize_t n = send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                sent = false;  // the server closed early: a fine answer to bad input
                break;
            }
            piece.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    shutdown(fd, SHUT_WR);
    char buffer[65536];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) continue;
        if (n == 0 || errno == ECONNRESET) break;
        if (errno == EINTR) continue;
        std::fprintf(stderr, "server neither answered nor closed within 10 s\n");
        std::abort();
    }
    close(fd);
    return 0;
}
