#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TIdSendPace;

// The engine's only contact with the socket interface. Failures raise the
// engine's socket exceptions with errno as their code.
namespace platform {

// Writing to a socket whose peer has gone must fail with EPIPE, never end the
// process. Every program calls this at start; activating a server calls it too.
void IgnoreSigPipe();

// The peer's end of an accepted connection; the local end is asked for
// separately (LocalEnd), only when something needs it.
struct TSocketEnds {
    std::string RemoteIP;
    int RemotePort = 0;
};

// True when text is an IPv4 (dotted, four parts) or IPv6 address literal;
// its normal form (what the system writes back) in canonical.
bool ReadAddressLiteral(const std::string& text, std::string& canonical);

// The network an address belongs to: an IPv4 address as it stands (also when
// written as an IPv4-mapped IPv6 one), an IPv6 address cut to its first
// ipv6PrefixBits ("2001:db8:1:2::/64"; a zone after "%" is left out). A text
// that is no address literal comes back as it is.
std::string AddressNetwork(const std::string& address, int ipv6PrefixBits);

// A listening socket on an IPv4 or IPv6 literal (IPv6 alone on "::"); an
// empty ip means all IPv4 addresses. boundIp and boundPort report what the
// system chose. Raises EIdCouldNotBindSocket for a port in use or a
// privileged port, EIdSocketError otherwise (EADDRNOTAVAIL for an address
// this machine lacks, EAFNOSUPPORT without IPv6).
int ListenTcp(const std::string& ip, int port, std::string& boundIp, int& boundPort);

// Makes AcceptTcp on this listener give up after timeoutMs without a
// connection (0: wait without limit).
void SetAcceptTimeout(int listenFd, int timeoutMs);

inline constexpr int AcceptTimedOut = -2;
// Waits for the next connection and gives it as a non-blocking socket; -1
// once the listener has been shut down or fails for good, AcceptTimedOut
// after the listener's accept time-out. A failure that may pass (no
// descriptors left) is retried after a short pause, so a full process table
// does not spin the listener.
int AcceptTcp(int listenFd, TSocketEnds& ends, const std::atomic<bool>& stopping);

// The local address and port of a connected socket ("" and 0 when the
// socket is gone).
void LocalEnd(int fd, std::string& ip, int& port);

// Bytes read (0 when the peer closed), or -errno.
long Receive(int fd, void* buffer, std::size_t count);
// The same on a blocking or non-blocking socket, giving up with -ETIMEDOUT
// when nothing arrives within timeoutMs (a negative time-out waits without
// limit).
long ReceiveWithin(int fd, void* buffer, std::size_t count, int timeoutMs);
// Sends as many of the bytes as there is room for at once: the bytes sent,
// -EAGAIN when there is none, or -errno. With more set the kernel may hold
// the bytes back until the next send without it, so that a header and the
// body that follows share their packets.
long SendSome(int fd, const char* data, std::size_t count, bool more);
// Waits until the socket is ready for events (room to send, for a TLS
// session perhaps bytes to read) for as long as the pace allows (none: no
// limit): 0 once something woke it, -ETIMEDOUT once the pace ran out, or
// -errno. written counts every byte written to the socket; taken, what of it
// the pace has been told the peer took (acknowledged), is kept up to date here.
int WaitForRoom(int fd, short events, TIdSendPace* pace, uint64_t written, uint64_t& taken);
// Sends whatever an earlier send with more still holds back.
void PushPending(int fd);
// Sends as many of count bytes of an open file from offset as there is room
// for: the bytes sent (0 once the file ends), -EAGAIN, or -errno. Only a
// non-blocking socket gives -EAGAIN; a blocking one waits.
long SendFileSome(int fd, int file, int64_t offset, std::size_t count);
// Accepted sockets are non-blocking already; one made elsewhere becomes so
// here, so that no send can wait past its bound.
void SetNonBlocking(int fd);

// Wakes every blocked read and send on the socket; the descriptor stays valid.
void ShutdownSocket(int fd);
// Ends the sending side only: the peer reads what was sent, then the end,
// while what it still sends can be read.
void ShutdownSending(int fd);
// Ends the receiving side only: a blocked read wakes and sees the end, while
// sends still go out.
void ShutdownReceiving(int fd);
// Waits at most timeoutMs for a connection to wait on any of the listening
// sockets; false when none does by then.
bool AnyConnectionWaiting(const std::vector<int>& listenFds, int timeoutMs);
// True when bytes have arrived that nobody has read yet.
bool InputWaiting(int fd);
void CloseSocket(int fd);
// Closes with a reset: what the peer has not taken yet is thrown away at
// once, rather than kept by the system, sent on for minutes, after the close.
void ResetSocket(int fd);

}  // namespace platform
