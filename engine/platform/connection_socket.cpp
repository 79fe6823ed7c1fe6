#include "engine/platform/connection_socket.h"

#include <utility>

#include "engine/platform/socket.h"

TIdConnectionSocket::TIdConnectionSocket(int fd, TIdEndPoint peer, TIdEndPoint local)
    : FSocket(fd), FPeer(std::move(peer)), FLocal(std::move(local)) {
    FLocalEndKnown = !FLocal.Address.empty();
}

TIdConnectionSocket::~TIdConnectionSocket() {
    Close();
}

bool TIdConnectionSocket::IsOpen() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FSocket >= 0;
}

void TIdConnectionSocket::Close() {
    std::lock_guard<std::mutex> lock(FLock);
    platform::CloseSocket(FSocket);
    FSocket = -1;
}

void TIdConnectionSocket::Reset() {
    std::lock_guard<std::mutex> lock(FLock);
    platform::ResetSocket(FSocket);
    FSocket = -1;
}

void TIdConnectionSocket::ShutdownForStop() {
    std::lock_guard<std::mutex> lock(FLock);
    platform::ShutdownSocket(FSocket);
}

void TIdConnectionSocket::ShutdownReceiving() {
    std::lock_guard<std::mutex> lock(FLock);
    platform::ShutdownReceiving(FSocket);
}

void TIdConnectionSocket::ShutdownSending() {
    std::lock_guard<std::mutex> lock(FLock);
    platform::ShutdownSending(FSocket);
}

bool TIdConnectionSocket::InputWaiting() const {
    std::lock_guard<std::mutex> lock(FLock);
    return platform::InputWaiting(FSocket);
}

void TIdConnectionSocket::PushPending() {
    std::lock_guard<std::mutex> lock(FLock);
    if (FSocket >= 0) platform::PushPending(FSocket);
}

const TIdEndPoint& TIdConnectionSocket::LocalEnd() {
    if (!FLocalEndKnown) {
        std::lock_guard<std::mutex> lock(FLock);
        if (FSocket >= 0) {
            platform::LocalEnd(FSocket, FLocal.Address, FLocal.Port);
            FLocalEndKnown = true;
        }
    }
    return FLocal;
}
