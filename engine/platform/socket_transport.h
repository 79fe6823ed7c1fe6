#pragma once

#include <atomic>

#include <cstddef>
#include <cstdint>

#include "engine/platform/connection_socket.h"
#include "engine/transport.h"

// The plain socket as a connection's transport: reads with a wait limit,
// sends that may hold a header back for its body, files through sendfile(2),
// every wait for room bounded by the send pace, which hears of the bytes the
// peer has taken. The socket should be
// non-blocking (accepted sockets are): on a blocking one a file's send waits
// without bound.
class TIdSocketTransport final : public TIdTransport {
  public:
    TIdSocketTransport(int fd, TIdEndPoint peer, TIdEndPoint local = {});

    std::size_t Receive(char* buffer, std::size_t count, int waitMs) override;
    bool InputWaiting() override;
    void Send(const char* data, std::size_t count, bool more) override;
    int64_t SendFile(int file, int64_t offset, int64_t count) override;
    void Push() override;
    void ShutdownSending() override;
    void Close() override;
    void Reset() override;
    bool IsOpen() const override { return FSocket.IsOpen(); }
    void ShutdownForStop() override { FSocket.ShutdownForStop(); }
    void WakeReceive() override;
    const TIdEndPoint& PeerEnd() const override { return FSocket.PeerEnd(); }
    const TIdEndPoint& LocalEnd() override { return FSocket.LocalEnd(); }

  private:
    void CheckWritable() const;
    // Raises what a send's negative result stands for.
    [[noreturn]] static void SendFailed(long result);
    void WaitForRoom();

    TIdConnectionSocket FSocket;
    bool FPeerClosed = false;
    // Set by WakeReceive: the end a read then sees is not the peer's.
    std::atomic<bool> FReceiveWoken{false};
    // The last send was held back for more.
    bool FPendingPush = false;
    // Bytes handed to the socket, and what of them the send pace has been
    // told the peer took.
    uint64_t FWritten = 0;
    uint64_t FTaken = 0;
};
