#pragma once

#include <cstddef>
#include <string>

// Stream sockets that the server opens itself, to FastCGI responders: Unix
// socket paths and TCP hosts. Descriptors are close-on-exec and non-blocking
// once connected; Receive and CloseSocket of socket.h work on them too.
namespace platform {

// The longest path a Unix socket can be given.
std::size_t UnixSocketPathLimit();

// 0 with fd set once connected, else the errno of the failure (ETIMEDOUT
// after timeoutMs). A host is looked up by name; its first address that
// takes the connection is used.
int ConnectUnix(const std::string& path, int timeoutMs, int& fd);
int ConnectHost(const std::string& host, int port, int timeoutMs, int& fd);

// A listening Unix socket at path, blocking, for a child to be handed; -1
// with the reason when it cannot be made.
int ListenUnix(const std::string& path, std::string& error);

// Waits up to timeoutMs for the socket to be readable (or closed, or failed)
// and, with forWrite, writable. 1 when one of them is, 0 after the time-out,
// -errno on failure.
int WaitSocket(int fd, bool forWrite, int timeoutMs, bool& readable, bool& writable);

// Whether the socket would give something to read now: bytes, its peer's
// close or an error. For a kept connection between requests any of these
// means it can carry no further request.
bool SocketReadable(int fd);

// Sends what the socket takes at once, never raising SIGPIPE; the bytes sent
// (0 when it takes none now) or -errno.
long SendSome(int fd, const char* data, std::size_t size);

}  // namespace platform
