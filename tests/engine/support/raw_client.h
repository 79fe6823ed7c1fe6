#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class TIdTCPServerConnection;

// A blocking loopback client for wire tests. Reads give up after a generous
// time-out so a fault fails the test instead of hanging it.
class RawClient {
  public:
    // ip: an IPv4 or IPv6 literal.
    explicit RawClient(int port, const char* ip = "127.0.0.1");
    // From a local address of the client's own choice (127.0.0.2 and up need
    // no set-up on Linux), so that the server sees another client.
    RawClient(int port, const char* ip, const char* from);
    struct Adopt {
        int Fd;
    };
    // Takes over a socket that is already connected.
    explicit RawClient(Adopt socket) : FFd(socket.Fd) {}
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return FFd >= 0; }
    int Fd() const { return FFd; }
    void Send(std::string_view bytes);
    // Closes the sending side only; the answer can still be read.
    void ShutdownSend();
    // Everything until the server closes.
    std::string ReadAll();
    // The same, telling how the reading ended: 0 for the server's orderly
    // close, else the error (ECONNRESET, or ETIMEDOUT when nothing came).
    std::string ReadAll(int& endError);
    // One response: the header block and as many body bytes as its
    // Content-Length names.
    std::string ReadResponse();
    // Ends the connection with a reset instead of an orderly close.
    void Reset();
    // True when the server closed the connection (with nothing more to read).
    bool WaitClosed();

  private:
    bool ReadSome(std::string& into, int* endError = nullptr);
    void Connect(int port, const char* ip, const char* from);
    int FFd = -1;
};

// The most a TCP socket's send buffer grows to on this machine (the third
// value of net.ipv4.tcp_wmem), so that a test of a stalled send can make an
// answer larger than what the server's system takes at once.
std::size_t LargestSendBuffer();

// Sends the request and returns everything the server sent before closing.
std::string Exchange(int port, std::string_view request);

// A connection object over one end of a socket pair; the other end is the
// returned client, for tests of what a record sends.
struct ConnectionPair {
    std::unique_ptr<TIdTCPServerConnection> Connection;
    std::unique_ptr<RawClient> Peer;
};
ConnectionPair MakeConnectionPair();
