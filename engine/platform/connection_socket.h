#pragma once

#include <mutex>

#include "engine/transport.h"

// A connection's socket and its two ends, as every transport over a socket
// holds them: the descriptor is closed once, by its owner, and a stop from
// another thread shuts it down under the same lock, so that it never touches
// a number the system has handed out again.
class TIdConnectionSocket {
  public:
    // A local end with an address (a connection made by hand) is kept; an
    // empty one is asked of the socket the first time it is needed.
    TIdConnectionSocket(int fd, TIdEndPoint peer, TIdEndPoint local = {});
    ~TIdConnectionSocket();
    TIdConnectionSocket(const TIdConnectionSocket&) = delete;
    TIdConnectionSocket& operator=(const TIdConnectionSocket&) = delete;

    // The descriptor, -1 once closed; for the owning thread, which alone closes it.
    int Descriptor() const { return FSocket; }
    bool IsOpen() const;
    // Closing twice does nothing.
    void Close();
    // Closes with a reset (platform::ResetSocket).
    void Reset();
    // Wakes every blocked read and send; the descriptor stays valid.
    void ShutdownForStop();
    void ShutdownSending();
    // Wakes a blocked read, which then sees the end; sends still go out.
    void ShutdownReceiving();
    bool InputWaiting() const;
    void PushPending();

    const TIdEndPoint& PeerEnd() const { return FPeer; }
    const TIdEndPoint& LocalEnd();

  private:
    mutable std::mutex FLock;
    int FSocket;
    TIdEndPoint FPeer;
    TIdEndPoint FLocal;
    bool FLocalEndKnown;
};
