#include "engine/platform/tls_stream.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/platform/clock.h"
#include "engine/platform/file_system.h"
#include "engine/platform/socket.h"

namespace platform {

namespace {

// The reason OpenSSL left for the last failure, or fallback.
std::string OpenSslReason(const char* fallback) {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) return fallback;
    const char* reason = ERR_reason_error_string(code);
    return reason != nullptr ? reason : fallback;
}

// Chooses http/1.1 when the client offers it. A client that offers only other
// protocols (h2 alone) gets the alert that says so rather than an HTTP/1.1
// answer it would misread.
int SelectApplicationProtocol(SSL*, const unsigned char** out, unsigned char* outLength,
                              const unsigned char* offered, unsigned int offeredLength, void*) {
    static const unsigned char kOurs[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    unsigned char* chosen = nullptr;
    if (SSL_select_next_proto(&chosen, outLength, kOurs, sizeof(kOurs), offered, offeredLength) !=
        OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

// The time left of a wait that began at start; negative stays "no limit".
int Remaining(int timeoutMs, int64_t start) {
    if (timeoutMs < 0) return -1;
    const int64_t left = start + timeoutMs - MonotonicMilliseconds();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

struct TTlsServerContext::TState {
    SSL_CTX* Context = nullptr;
    ~TState() { SSL_CTX_free(Context); }
};

TTlsServerContext::TTlsServerContext(const std::string& certificateFile, const std::string& keyFile)
    : FState(std::make_unique<TState>()) {
    ERR_clear_error();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr)
        throw EIdTlsError("Could not start TLS: " + OpenSslReason("no TLS context"));
    FState->Context = context;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
    // TLS 1.2 with ephemeral keys and AEAD ciphers only; TLS 1.3's own suites are all of that kind.
    SSL_CTX_set_cipher_list(context, "ECDHE+AESGCM:ECDHE+CHACHA20");
    // A client that closes without a close notification (most do, after their
    // last answer) ends the connection as a clean close, not as a failure.
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION |
                                     SSL_OP_CIPHER_SERVER_PREFERENCE |
                                     SSL_OP_IGNORE_UNEXPECTED_EOF);
    static const unsigned char kSessionContext[] = "veskara";
    SSL_CTX_set_session_id_context(context, kSessionContext, sizeof(kSessionContext) - 1);
    SSL_CTX_set_alpn_select_cb(context, SelectApplicationProtocol, nullptr);
    if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1)
        throw EIdTlsError("Could not load the TLS certificate " + certificateFile + ": " +
                          OpenSslReason("unreadable"));
    if (SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        throw EIdTlsError("Could not load the TLS key " + keyFile + ": " +
                          OpenSslReason("unreadable"));
    if (SSL_CTX_check_private_key(context) != 1)
        throw EIdTlsError("The TLS key " + keyFile + " does not belong to the certificate " +
                          certificateFile);
}

TTlsServerContext::~TTlsServerContext() = default;

TTlsStream::TTlsStream(const TTlsServerContext& context, int fd) : FSocket(fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    SSL* ssl = SSL_new(context.FState->Context);
    if (ssl == nullptr) throw EIdSocketError(ENOMEM);
    FSsl = ssl;
    SSL_set_fd(ssl, fd);
    SSL_set_accept_state(ssl);
}

TTlsStream::~TTlsStream() {
    SSL_free(static_cast<SSL*>(FSsl));
}

int TTlsStream::WaitFor(int code, int timeoutMs) {
    short events = 0;
    if (code == SSL_ERROR_WANT_READ) events = POLLIN;
    if (code == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    if (events == 0) return -EPROTO;
    pollfd wait = {FSocket, events, 0};
    while (true) {
        const int ready = ::poll(&wait, 1, timeoutMs);
        if (ready > 0) return 0;  // whatever woke it, the next call reports
        if (ready == 0) return -ETIMEDOUT;
        if (errno != EINTR) return -errno;
    }
}

long TTlsStream::Failure(int code, std::string* error) {
    FBroken = true;
    if (code == SSL_ERROR_SYSCALL) {
        const int err = errno;
        ERR_clear_error();
        if (error != nullptr) *error = err != 0 ? std::strerror(err) : "connection closed";
        return err != 0 ? -err : -ECONNRESET;
    }
    const std::string reason = OpenSslReason("TLS failure");
    if (error != nullptr) *error = reason;
    return -EPROTO;
}

int TTlsStream::Handshake(int timeoutMs, std::string& error) {
    SSL* ssl = static_cast<SSL*>(FSsl);
    const int64_t start = MonotonicMilliseconds();
    while (true) {
        ERR_clear_error();
        errno = 0;
        const int result = SSL_do_handshake(ssl);
        if (result == 1) return 0;
        const int code = SSL_get_error(ssl, result);
        if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) {
            if (code == SSL_ERROR_ZERO_RETURN || (code == SSL_ERROR_SYSCALL && errno == 0)) {
                FBroken = true;
                error = "closed during the handshake";
                return -ECONNRESET;
            }
            return static_cast<int>(Failure(code, &error));
        }
        const int waited = WaitFor(code, Remaining(timeoutMs, start));
        if (waited != 0) {
            FBroken = true;
            error = waited == -ETIMEDOUT ? "handshake timed out" : std::strerror(-waited);
            return waited;
        }
    }
}

long TTlsStream::ReceiveWithin(char* buffer, std::size_t count, int timeoutMs) {
    if (FBroken) return -ECONNRESET;
    SSL* ssl = static_cast<SSL*>(FSsl);
    const int64_t start = MonotonicMilliseconds();
    while (true) {
        ERR_clear_error();
        errno = 0;
        std::size_t got = 0;
        if (SSL_read_ex(ssl, buffer, count, &got) == 1) return static_cast<long>(got);
        const int code = SSL_get_error(ssl, 0);
        if (code == SSL_ERROR_ZERO_RETURN) return 0;
        if (code == SSL_ERROR_SYSCALL && errno == 0) {
            // The socket was shut down under the read (a stop), or ended without a word.
            FBroken = true;
            return 0;
        }
        if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE)
            return Failure(code, nullptr);
        const int waited = WaitFor(code, Remaining(timeoutMs, start));
        if (waited != 0) return waited;
    }
}

void TTlsStream::SendAll(const char* data, std::size_t count, TIdSendPace* pace) {
    if (FBroken || FShutDown) throw EIdSocketError(EPIPE);
    SSL* ssl = static_cast<SSL*>(FSsl);
    while (count > 0) {
        ERR_clear_error();
        errno = 0;
        std::size_t sent = 0;
        if (SSL_write_ex(ssl, data, count, &sent) == 1) {
            data += sent;
            count -= sent;
            continue;
        }
        const int code = SSL_get_error(ssl, 0);
        if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
            // The pace hears of the encrypted bytes the peer took; the few of
            // the records' framing make no difference to a rate.
            const int waited =
                platform::WaitForRoom(FSocket, code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, pace,
                                      BIO_number_written(SSL_get_wbio(ssl)), FTaken);
            if (waited == -ETIMEDOUT) {
                // OpenSSL wants the same write again, which will never come.
                FBroken = true;
                throw EIdWriteTimeout();
            }
            if (waited != 0) throw EIdSocketError(-waited);
            continue;
        }
        const long err = Failure(code, nullptr);
        // A peer that went away shows as a reset, as it would on a plain socket.
        throw EIdSocketError(err == -EPROTO ? ECONNRESET : static_cast<int>(-err));
    }
}

int64_t TTlsStream::SendFile(int file, int64_t offset, int64_t count, TIdSendPace* pace) {
    // Four full TLS records per read keeps the calls few without holding much.
    std::vector<char> piece(static_cast<std::size_t>(std::min<int64_t>(count, 64 * 1024)));
    int64_t sent = 0;
    while (sent < count) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<int64_t>(count - sent, piece.size()));
        const int64_t n = ReadFileAt(file, piece.data(), want, offset + sent);
        if (n < 0) throw EIdSocketError(errno);
        if (n == 0) break;  // the file shrank while it was being sent
        SendAll(piece.data(), static_cast<std::size_t>(n), pace);
        sent += n;
    }
    return sent;
}

void TTlsStream::ShutdownSending() {
    if (FShutDown) return;
    FShutDown = true;
    if (!FBroken) {
        SSL* ssl = static_cast<SSL*>(FSsl);
        ERR_clear_error();
        int result = SSL_shutdown(ssl);
        // The notification is small; one short wait for room is all it may take.
        if (result < 0 && SSL_get_error(ssl, result) == SSL_ERROR_WANT_WRITE &&
            WaitFor(SSL_ERROR_WANT_WRITE, 1000) == 0) {
            ERR_clear_error();
            SSL_shutdown(ssl);
        }
        ERR_clear_error();
    }
    ::shutdown(FSocket, SHUT_WR);
}

bool TTlsStream::InputWaiting() const {
    if (SSL_pending(static_cast<SSL*>(FSsl)) > 0) return true;
    int waiting = 0;
    return ::ioctl(FSocket, FIONREAD, &waiting) == 0 && waiting > 0;
}

std::string TTlsStream::Version() const {
    return SSL_get_version(static_cast<SSL*>(FSsl));
}

std::string TTlsStream::ApplicationProtocol() const {
    const unsigned char* name = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(static_cast<SSL*>(FSsl), &name, &length);
    return name != nullptr ? std::string(reinterpret_cast<const char*>(name), length)
                           : std::string();
}

}  // namespace platform
