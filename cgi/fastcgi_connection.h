#pragma once

#include <string>
#include <string_view>

#include "engine/base/exceptions.h"

// A FastCGI server address that names no address; the message says why.
VESKARA_EXCEPTION(EFastCGIAddressError, Exception)

// Where a FastCGI responder listens: "unix:/run/php/php8.2-fpm.sock" or
// "HOST:PORT" ("[::1]:9000" for an IPv6 address).
struct TFastCGIAddress {
    bool IsUnix = false;
    std::string Path;  // of the socket file
    std::string Host;
    int Port = 0;
    std::string Text;  // as written, for log lines and error pages
};

// False, with the reason, for a text that names no address.
bool ParseFastCGIAddress(std::string_view text, TFastCGIAddress& address, std::string& error);

// One stream socket to a responder, non-blocking once connected. Not
// thread-safe: one request at a time uses it.
class TFastCGIConnection {
  public:
    explicit TFastCGIConnection(TFastCGIAddress address);
    ~TFastCGIConnection();
    TFastCGIConnection(const TFastCGIConnection&) = delete;
    TFastCGIConnection& operator=(const TFastCGIConnection&) = delete;

    // 0 once connected, else the errno of the failure (ETIMEDOUT after timeoutMs).
    int Connect(int timeoutMs);
    bool IsOpen() const { return FFd >= 0; }
    int Handle() const { return FFd; }
    void Close();

    // A kept connection the peer has closed (or written to unasked) since its
    // last request: it cannot carry another one.
    bool PeerClosed() const;

    const TFastCGIAddress& Address() const { return FAddress; }

  private:
    TFastCGIAddress FAddress;
    int FFd = -1;
};
