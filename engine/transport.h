#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One end of a connection: an IPv4 address as text and a port.
struct TIdEndPoint {
    std::string Address;
    int Port = 0;
};

// A bound on how long a send may wait for its peer to make room, told the
// bytes the peer has taken (acknowledged) while a send waits, so that the
// bound can follow the rate at which the peer reads rather than stand as one
// fixed deadline.
class TIdSendPace {
  public:
    virtual ~TIdSendPace() = default;
    virtual void Taken(std::size_t bytes) = 0;
    // The longest wait from now, in milliseconds; negative for no limit, 0
    // when time is up already (a send still goes as far as there is room).
    virtual int WaitLimit() = 0;
};

// A connection's bytes in both directions, under the byte reader and the
// answer writer. The plain socket is one transport; a TLS connection is
// another, and the HTTP code never knows which one it talks to.
//
// A transport belongs to the thread that serves its connection; only
// ShutdownForStop and WakeReceive may be called from another thread.
//
// This header stands below the engine, beside the platform (it includes
// nothing of the engine), so that the platform's transports implement it.
class TIdTransport {
  public:
    TIdTransport() = default;
    virtual ~TIdTransport() = default;
    TIdTransport(const TIdTransport&) = delete;
    TIdTransport& operator=(const TIdTransport&) = delete;

    // Runs once on the connection's thread before the first request is read,
    // within deadlineMs (a point of platform::MonotonicMilliseconds, 0 for
    // none): a TLS transport shakes hands here. A failure ends the
    // connection without an answer.
    virtual void Begin(int64_t deadlineMs) { (void)deadlineMs; }

    // Up to count bytes, waiting for at least one at most waitMs (negative:
    // without limit); 0 once the peer has closed its sending side, after
    // which the transport is closed. Raises EIdReadTimeout when the wait runs
    // out, EIdSocketError on a failure, EIdClosedSocket once closed.
    virtual std::size_t Receive(char* buffer, std::size_t count, int waitMs) = 0;
    // Bytes have arrived that nobody has read yet.
    virtual bool InputWaiting() = 0;

    // Every byte of the buffer, or EIdSocketError (EIdConnClosedGracefully
    // after the peer closed, EIdClosedSocket once closed, EIdWriteTimeout when
    // the send pace ran out while the peer left no room). With more set the
    // bytes may wait for the next send, so a header and its body share their
    // packets; a later send without it, SendFile or Push lets them go.
    virtual void Send(const char* data, std::size_t count, bool more) = 0;
    // count bytes of an open file from offset, fewer only when the file
    // shrank; returns the bytes sent. The file's position is not used.
    virtual int64_t SendFile(int file, int64_t offset, int64_t count) = 0;
    // Sends at once what a send with more still holds back.
    virtual void Push() = 0;

    // Ends the sending side: the peer reads what was sent, then the end.
    virtual void ShutdownSending() = 0;
    // Closes the connection; closing twice does nothing.
    virtual void Close() = 0;
    // Closes it with a reset, throwing away what the peer has not taken:
    // for an answer that can never be finished.
    virtual void Reset() { Close(); }
    virtual bool IsOpen() const = 0;
    // Wakes every blocked receive and send of the serving thread.
    virtual void ShutdownForStop() = 0;
    // Wakes a blocked receive of the serving thread, which then sees the end,
    // while sends still go out (so a refusal can still be told); may be
    // called from another thread.
    virtual void WakeReceive() { ShutdownForStop(); }

    // The bytes travel encrypted (TLS): CGI children are told HTTPS=on.
    virtual bool Secure() const { return false; }

    virtual const TIdEndPoint& PeerEnd() const = 0;
    // Found the first time it is asked for (only a CGI child's environment
    // needs it); empty once the connection is gone.
    virtual const TIdEndPoint& LocalEnd() = 0;

    // Bounds every wait of Send, SendFile and Push from now on; nullptr for
    // none. The pace stays its setter's.
    void SetSendPace(TIdSendPace* pace) { FSendPace = pace; }

  protected:
    TIdSendPace* SendPace() const { return FSendPace; }

  private:
    TIdSendPace* FSendPace = nullptr;
};
