#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/exceptions.h"
#include "engine/transport.h"

// TLS for accepted connections, over OpenSSL. Nothing above this folder sees
// OpenSSL: a server context is made once per activation from a certificate and
// its key, and each connection wraps its socket in a stream of that context.
//
// Only TLS 1.2 and 1.3 are spoken, with forward-secret ciphers alone, and the
// one application protocol offered is http/1.1.

// A certificate or key that cannot be used; the message says which file and why.
VESKARA_EXCEPTION(EIdTlsError, EIdException)

namespace platform {

class TTlsServerContext {
  public:
    // certificateFile holds the server's certificate (PEM, its chain after
    // it), keyFile its private key. Raises EIdTlsError.
    TTlsServerContext(const std::string& certificateFile, const std::string& keyFile);
    ~TTlsServerContext();
    TTlsServerContext(const TTlsServerContext&) = delete;
    TTlsServerContext& operator=(const TTlsServerContext&) = delete;

  private:
    friend class TTlsStream;
    struct TState;
    std::unique_ptr<TState> FState;
};

// One connection's TLS session over a connected socket it does not own: the
// socket stays the caller's to shut down and close. Made non-blocking, so every
// wait is a poll that a time-out, a deadline or a shut-down socket ends.
// Used by one thread; the socket may be shut down from another.
class TTlsStream {
  public:
    TTlsStream(const TTlsServerContext& context, int fd);
    ~TTlsStream();
    TTlsStream(const TTlsStream&) = delete;
    TTlsStream& operator=(const TTlsStream&) = delete;

    // The server's side of the handshake, given up when it is not done within
    // timeoutMs (negative: no limit). 0 once done, -ETIMEDOUT, or another
    // -errno (EPROTO for a handshake the peer got wrong) with the reason in
    // error.
    int Handshake(int timeoutMs, std::string& error);

    // As platform::ReceiveWithin: up to count bytes, 0 once the peer closed
    // (with or without its close notification), -ETIMEDOUT, or -errno.
    long ReceiveWithin(char* buffer, std::size_t count, int timeoutMs);
    // Sends every byte; raises EIdSocketError (EPIPE once the peer has gone),
    // or EIdWriteTimeout when the pace (none: no limit) ran out while the
    // peer left no room, after which the stream sends nothing more.
    void SendAll(const char* data, std::size_t count, TIdSendPace* pace = nullptr);
    // count bytes of an open file from offset, read here and sent encrypted;
    // fewer only if the file shrank. Raises as SendAll does.
    int64_t SendFile(int file, int64_t offset, int64_t count, TIdSendPace* pace = nullptr);
    // Sends the close notification once and ends the socket's sending side.
    void ShutdownSending();
    // Decrypted bytes held here or bytes waiting in the socket.
    bool InputWaiting() const;

    // "TLSv1.3", ...; and the agreed application protocol, empty for none.
    std::string Version() const;
    std::string ApplicationProtocol() const;

  private:
    // Waits for what OpenSSL asked for after a call that gave code; 0 to try
    // again, else -errno.
    int WaitFor(int code, int timeoutMs);
    long Failure(int code, std::string* error);

    void* FSsl = nullptr;
    int FSocket;
    bool FBroken = false;
    bool FShutDown = false;
    // What of the bytes written to the socket a send pace has been told the peer took.
    uint64_t FTaken = 0;
};

}  // namespace platform
