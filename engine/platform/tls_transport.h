#pragma once

#include <atomic>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/platform/connection_socket.h"
#include "engine/platform/tls_stream.h"
#include "engine/transport.h"

// A TLS connection as a connection's transport: the handshake in Begin, on the
// connection's own thread and within the header's time, then the same reads
// and sends as the plain socket, encrypted. A header sent with more waits
// here for its body, so that both leave in one record.
class TIdTlsTransport final : public TIdTransport {
  public:
    // The context stays alive as long as any connection made with it.
    TIdTlsTransport(std::shared_ptr<const platform::TTlsServerContext> context, int fd,
                    TIdEndPoint peer);

    void Begin(int64_t deadlineMs) override;
    std::size_t Receive(char* buffer, std::size_t count, int waitMs) override;
    bool InputWaiting() override;
    void Send(const char* data, std::size_t count, bool more) override;
    int64_t SendFile(int file, int64_t offset, int64_t count) override;
    void Push() override;
    void ShutdownSending() override;
    void Close() override;
    void Reset() override { FSocket.Reset(); }
    bool IsOpen() const override { return FSocket.IsOpen(); }
    void ShutdownForStop() override { FSocket.ShutdownForStop(); }
    void WakeReceive() override;
    bool Secure() const override { return true; }
    const TIdEndPoint& PeerEnd() const override { return FSocket.PeerEnd(); }
    const TIdEndPoint& LocalEnd() override { return FSocket.LocalEnd(); }

  private:
    void CheckWritable() const;

    // First, so that the socket closes only after the stream that borrows it is gone.
    TIdConnectionSocket FSocket;
    std::shared_ptr<const platform::TTlsServerContext> FContext;
    platform::TTlsStream FStream;
    bool FPeerClosed = false;
    // Set by WakeReceive: the end a read then sees is not the peer's.
    std::atomic<bool> FReceiveWoken{false};
    // What a send with more left for the next send.
    std::string FHeld;
};
