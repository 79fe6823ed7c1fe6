#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "engine/transport.h"

// The plain socket as a connection's transport: blocking reads with a wait
// limit, sends that may hold a header back for its body, files through
// sendfile(2).
class TIdSocketTransport final : public TIdTransport {
  public:
    // A local end with an address (a connection made by hand) is kept; an
    // empty one is asked of the socket the first time it is needed.
    TIdSocketTransport(int fd, TIdEndPoint peer, TIdEndPoint local = {});
    ~TIdSocketTransport() override;

    std::size_t Receive(char* buffer, std::size_t count, int waitMs) override;
    bool InputWaiting() override;
    void Send(const char* data, std::size_t count, bool more) override;
    int64_t SendFile(int file, int64_t offset, int64_t count) override;
    void Push() override;
    void ShutdownSending() override;
    void Close() override;
    bool IsOpen() const override;
    void ShutdownForStop() override;
    const TIdEndPoint& PeerEnd() const override { return FPeer; }
    const TIdEndPoint& LocalEnd() override;

  private:
    void CheckWritable() const;

    // Held while the descriptor is closed or shut down, so that a stop from
    // another thread never touches a number the system has handed out again.
    mutable std::mutex FSocketLock;
    int FSocket;
    TIdEndPoint FPeer;
    TIdEndPoint FLocal;
    bool FLocalEndKnown;
    bool FPeerClosed = false;
    // The last send was held back for more.
    bool FPendingPush = false;
};
