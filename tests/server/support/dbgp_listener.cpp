#include "dbgp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace {

// Reads one packet ("<length>\0<xml>\0"); "" when the peer closed or went quiet.
std::string ReadPacket(int fd, std::string& buffer) {
    for (;;) {
        const std::size_t nul = buffer.find('\0');
        if (nul != std::string::npos) {
            const std::size_t length = std::strtoul(buffer.c_str(), nullptr, 10);
            if (buffer.size() >= nul + 1 + length + 1) {
                std::string xml = buffer.substr(nul + 1, length);
                buffer.erase(0, nul + 1 + length + 1);
                return xml;
            }
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) return "";
        char chunk[4096];
        const ssize_t got = read(fd, chunk, sizeof(chunk));
        if (got <= 0) return "";
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace

DbgpListener::DbgpListener() {
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (bind(FListener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(FListener, 8) != 0 ||
        getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return;
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this] { Serve(); });
}

DbgpListener::~DbgpListener() {
    {
        std::lock_guard lock(FLock);
        FStopping = true;
        FHeld = false;
    }
    FChanged.notify_all();
    if (FThread.joinable()) FThread.join();
    if (FListener >= 0) close(FListener);
}

void DbgpListener::Serve() {
    for (;;) {
        {
            std::lock_guard lock(FLock);
            if (FStopping) return;
        }
        pollfd p{FListener, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int fd = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Session(fd);
        close(fd);
    }
}

void DbgpListener::Session(int fd) {
    std::string buffer;
    const std::string init = ReadPacket(fd, buffer);
    {
        std::unique_lock lock(FLock);
        FInits.push_back(init);
        FAnswers.emplace_back();
        FChanged.notify_all();
        FChanged.wait(lock, [this] { return !FHeld; });
    }
    const std::string run = "run -i 1";
    (void)!write(fd, run.c_str(), run.size() + 1);
    // The script runs to its end; the debugger then says it is stopping and
    // waits for the client to close.
    for (std::string packet; !(packet = ReadPacket(fd, buffer)).empty();) {
        std::lock_guard lock(FLock);
        FAnswers.back() += packet;
        if (packet.find("status=\"stopping\"") != std::string::npos) break;
    }
}

bool DbgpListener::WaitForSessions(std::size_t count, int timeOutMs) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, std::chrono::milliseconds(timeOutMs),
                             [&] { return FInits.size() >= count; });
}

std::vector<std::string> DbgpListener::InitPackets() const {
    std::lock_guard lock(FLock);
    return FInits;
}

std::vector<std::string> DbgpListener::Answers() const {
    std::lock_guard lock(FLock);
    return FAnswers;
}

void DbgpListener::Hold(bool held) {
    {
        std::lock_guard lock(FLock);
        FHeld = held;
    }
    FChanged.notify_all();
}
