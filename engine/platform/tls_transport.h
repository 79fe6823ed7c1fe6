#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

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
    ~TIdTlsTransport() override;

    void Begin(int64_t deadlineMs) override;
    std::size_t Receive(char* buffer, std::size_t count, int waitMs) override;
    bool InputWaiting() override;
    void Send(const char* data, std::size_t count, bool more) override;
    int64_t SendFile(int file, int64_t offset, int64_t count) override;
    void Push() override;
    void ShutdownSending() override;
    void Close() override;
    bool IsOpen() const override;
    void ShutdownForStop() override;
    bool Secure() const override { return true; }
    const TIdEndPoint& PeerEnd() const override { return FPeer; }
    const TIdEndPoint& LocalEnd() override;

  private:
    void CheckWritable() const;

    // Held while the descriptor is closed or shut down, so that a stop from
    // another thread never touches a number the system has handed out again.
    mutable std::mutex FSocketLock;
    int FSocket;
    std::shared_ptr<const platform::TTlsServerContext> FContext;
    platform::TTlsStream FStream;
    TIdEndPoint FPeer;
    TIdEndPoint FLocal;
    bool FLocalEndKnown = false;
    bool FPeerClosed = false;
    // What a send with more left for the next send.
    std::string FHeld;
};
