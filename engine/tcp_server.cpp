#include "engine/tcp_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>

#include "engine/exceptions.h"
#include "engine/platform/socket.h"

namespace {

constexpr std::size_t kReadBufferSize = 32768;

}  // namespace

TIdSocketHandle& TIdSocketHandles::Add(std::string ip, int port) {
    auto item = std::make_unique<TIdSocketHandle>();
    item->IP = std::move(ip);
    item->Port = port;
    FItems.push_back(std::move(item));
    return *FItems.back();
}

// ---- connection ---------------------------------------------------------

TIdTCPServerConnection::TIdTCPServerConnection(int fd, TIdSocketHandle binding)
    : FSocket(fd),
      FBinding(std::move(binding)),
      // Left unfilled: only received bytes are ever read from it.
      FInput(new char[kReadBufferSize]),
      FInputSize(kReadBufferSize) {}

TIdTCPServerConnection::~TIdTCPServerConnection() {
    CloseSocket();
}

void TIdTCPServerConnection::CloseSocket() {
    std::lock_guard<std::mutex> lock(FSocketLock);
    platform::CloseSocket(FSocket);
    FSocket = -1;
}

bool TIdTCPServerConnection::IsConnected() const {
    std::lock_guard<std::mutex> lock(FSocketLock);
    return FSocket >= 0;
}

void TIdTCPServerConnection::DropConnection() {
    FOutput.clear();
    FBuffering = false;
    FMoreFollows = false;
    FPendingPush = false;
    CloseSocket();
}

void TIdTCPServerConnection::ShutdownForStop() {
    std::lock_guard<std::mutex> lock(FSocketLock);
    platform::ShutdownSocket(FSocket);
}

void TIdTCPServerConnection::RaiseReadError(long err) {
    int code = static_cast<int>(-err);
    throw EIdSocketError(code);
}

// Refills the input buffer; false once the peer has closed, which also
// closes our side so that later sends report the graceful close.
bool TIdTCPServerConnection::FillBuffer() {
    if (FPeerClosed) return false;
    if (FSocket < 0) throw EIdClosedSocket();
    FInputStart = FInputEnd = 0;
    long n = platform::Receive(FSocket, FInput.get(), FInputSize);
    if (n < 0) RaiseReadError(n);
    if (n == 0) {
        FPeerClosed = true;
        CloseSocket();
        return false;
    }
    FInputEnd = static_cast<std::size_t>(n);
    return true;
}

std::string TIdTCPServerConnection::ReadLine() {
    std::string line;
    while (true) {
        if (FInputStart == FInputEnd && !FillBuffer()) throw EIdConnClosedGracefully();
        const char* begin = FInput.get() + FInputStart;
        const char* end = FInput.get() + FInputEnd;
        const char* lf = static_cast<const char*>(
            std::memchr(begin, '\n', static_cast<std::size_t>(end - begin)));
        if (lf) {
            line.append(begin, lf);
            FInputStart += static_cast<std::size_t>(lf - begin) + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() > MaxLineLength) throw EIdReadLnMaxLineLengthExceeded();
            return line;
        }
        line.append(begin, end);
        FInputStart = FInputEnd;
        // One more byte is allowed for a CR that the LF will drop.
        if (line.size() > MaxLineLength + 1) throw EIdReadLnMaxLineLengthExceeded();
    }
}

void TIdTCPServerConnection::ReadHeaderLines(TStringList& list) {
    std::size_t total = 0;
    while (true) {
        std::string line = ReadLine();
        if (line.empty()) return;
        total += line.size();
        if (total > MaxHeaderBlockSize) throw EIdHeaderBlockTooLarge();
        if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.erase(0, 1);
        list.Add(std::move(line));
    }
}

void TIdTCPServerConnection::ReadIntoStream(TStream& stream, int64_t count) {
    const bool untilClosed = count < 0;
    while (untilClosed || count > 0) {
        if (FInputStart == FInputEnd && !FillBuffer()) {
            if (untilClosed) return;
            throw EIdConnClosedGracefully();
        }
        std::size_t available = FInputEnd - FInputStart;
        std::size_t take = untilClosed ? available
                                       : static_cast<std::size_t>(std::min<int64_t>(
                                             count, static_cast<int64_t>(available)));
        stream.Write(FInput.get() + FInputStart, take);
        FInputStart += take;
        if (!untilClosed) count -= static_cast<int64_t>(take);
    }
}

void TIdTCPServerConnection::CheckWritable() {
    if (FPeerClosed) throw EIdConnClosedGracefully();
    if (FSocket < 0) throw EIdClosedSocket();
}

void TIdTCPServerConnection::RawSend(const char* data, std::size_t count) {
    CheckWritable();
    const bool more = FMoreFollows;
    FMoreFollows = false;
    FPendingPush = more;
    platform::SendAll(FSocket, data, count, more);
    FBytesSent += static_cast<int64_t>(count);
}

void TIdTCPServerConnection::SendText(std::string_view text) {
    if (FBuffering) {
        FOutput.append(text);
        return;
    }
    RawSend(text.data(), text.size());
}

void TIdTCPServerConnection::SendLine(std::string_view text) {
    if (FBuffering) {
        FOutput.append(text);
        FOutput.append("\r\n");
        return;
    }
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text).append("\r\n");
    RawSend(line.data(), line.size());
}

void TIdTCPServerConnection::SendStream(TStream& stream) {
    stream.SetPosition(0);
    std::vector<char> piece(std::max<std::size_t>(SendBufferSize, 1));
    while (true) {
        std::size_t n = stream.Read(piece.data(), piece.size());
        if (n == 0) break;
        SendText(std::string_view(piece.data(), n));
    }
}

int64_t TIdTCPServerConnection::SendFile(const std::string& path) {
    return SendFileWith([&] { return platform::SendFileAll(FSocket, path); });
}

int64_t TIdTCPServerConnection::SendFile(int file, int64_t size) {
    return SendFileWith([&] { return platform::SendFileAll(FSocket, file, size); });
}

template <typename Send>
int64_t TIdTCPServerConnection::SendFileWith(Send send) {
    // Whatever was gathered must precede the file on the wire.
    if (FBuffering && !FOutput.empty()) {
        std::string pending;
        pending.swap(FOutput);
        RawSend(pending.data(), pending.size());
    }
    CheckWritable();
    FMoreFollows = false;
    int64_t sent = 0;
    try {
        sent = send();
    } catch (...) {
        PushHeldBack();
        throw;
    }
    FBytesSent += sent;
    // The file's last piece has pushed the header out with it, unless the file was empty.
    if (sent > 0) FPendingPush = false;
    PushHeldBack();
    return sent;
}

void TIdTCPServerConnection::PushHeldBack() {
    FMoreFollows = false;
    if (!FPendingPush) return;
    FPendingPush = false;
    std::lock_guard<std::mutex> lock(FSocketLock);
    if (FSocket >= 0) platform::PushPending(FSocket);
}

void TIdTCPServerConnection::BeginBufferedSend() {
    FBuffering = true;
    FOutput.clear();
}

void TIdTCPServerConnection::EndBufferedSend() {
    FBuffering = false;
    std::string pending;
    pending.swap(FOutput);
    if (!pending.empty()) RawSend(pending.data(), pending.size());
}

void TIdTCPServerConnection::CancelBufferedSend() {
    FBuffering = false;
    FOutput.clear();
}

// ---- server -------------------------------------------------------------

TIdTCPServer::TIdTCPServer() = default;

TIdTCPServer::~TIdTCPServer() {
    StopForDestruction();
}

void TIdTCPServer::StopForDestruction() {
    try {
        SetActive(false);
    } catch (...) {
    }
    // Connection threads still running past the wait use this object; they
    // must end before it goes away.
    WaitForConnections(-1);
    StopPool();
}

bool TIdTCPServer::RunConnection(TIdPeerThread&) {
    return true;
}

std::size_t TIdTCPServer::PoolThreadCount() const {
    std::lock_guard<std::mutex> lock(FPoolLock);
    return FLive;
}

void TIdTCPServer::SetActive(bool value) {
    if (value == FActive) return;
    if (value) {
        platform::IgnoreSigPipe();
        StartListening();
        FActive = true;
        return;
    }
    FActive = false;
    StopListening();
    {
        std::lock_guard<std::mutex> lock(FPoolLock);
        for (TIdPeerThread* peer : FRunning) peer->FConnection->ShutdownForStop();
    }
    if (!WaitForConnections(TerminateWaitTime)) throw EIdTerminateThreadTimeout();
    StopPool();
}

void TIdTCPServer::StartListening() {
    std::vector<int> listeners;
    try {
        for (std::size_t i = 0; i < Bindings.Count(); ++i) {
            TIdSocketHandle& binding = Bindings[i];
            int port = binding.Port < 0 ? DefaultPort : binding.Port;
            std::string ip;
            int fd = platform::ListenTcp(binding.IP, port, ip, port);
            listeners.push_back(fd);
            // Waiting acceptors beyond the reserve end this way.
            platform::SetAcceptTimeout(fd, std::max(PoolIdleTime, 1));
            binding.IP = ip;
            binding.Port = port;
        }
    } catch (...) {
        for (int fd : listeners) platform::CloseSocket(fd);
        throw;
    }
    std::unique_lock<std::mutex> lock(FPoolLock);
    FStopping = false;
    ++FGeneration;
    FListeners = std::move(listeners);
    FAccepting.assign(FListeners.size(), 0);
    FListenerGone.assign(FListeners.size(), false);
    try {
        for (std::size_t i = 0; i < FListeners.size(); ++i) StartWorker(i);
    } catch (...) {
        // Without a first acceptor a binding would never be served: undo it all.
        lock.unlock();
        StopListening();
        WaitForConnections(-1);
        StopPool();
        throw;
    }
}

void TIdTCPServer::StopListening() {
    FStopping = true;
    for (int fd : FListeners) platform::ShutdownSocket(fd);
    std::unique_lock<std::mutex> lock(FPoolLock);
    // A descriptor closed while a thread is still in accept on it could be
    // reused by the time that thread looks at it again.
    FPoolChanged.wait(lock, [this] {
        return std::all_of(FAccepting.begin(), FAccepting.end(),
                           [](std::size_t n) { return n == 0; });
    });
    for (int fd : FListeners) platform::CloseSocket(fd);
    FListeners.clear();
    FAccepting.clear();
    FListenerGone.clear();
}

void TIdTCPServer::StartWorker(std::size_t binding) {
    FWorkers.emplace_back();
    TWorker& worker = FWorkers.back();
    worker.Self = std::prev(FWorkers.end());
    worker.Generation = FGeneration;
    try {
        worker.Thread = std::thread(&TIdTCPServer::WorkerLoop, this, &worker, binding);
    } catch (...) {
        FWorkers.pop_back();
        throw;
    }
    ++FAccepting[binding];
    ++FLive;
}

void TIdTCPServer::EnsureAcceptor(std::size_t binding) {
    if (FListenerGone[binding]) return;
    if (!FParked.empty()) {
        TWorker* worker = FParked.back();
        FParked.pop_back();
        worker->Woken = true;
        worker->Binding = binding;
        worker->Generation = FGeneration;
        ++FAccepting[binding];
        worker->Wake.notify_one();
        return;
    }
    try {
        StartWorker(binding);
    } catch (...) {
        // No thread to spare: the one that took the connection serves it and
        // comes back to accept afterwards, so the listener is not left alone.
    }
}

bool TIdTCPServer::TakeAcceptPlace(std::size_t& binding) {
    // The binding with the fewest acceptors, this thread's own one on a tie.
    std::size_t best = binding;
    for (std::size_t i = 0; i < FAccepting.size(); ++i) {
        if (FListenerGone[i]) continue;
        if (FListenerGone[best] || FAccepting[i] < FAccepting[best]) best = i;
    }
    if (best >= FAccepting.size() || FListenerGone[best] ||
        FAccepting[best] >= limits::AcceptorsPerBinding)
        return false;
    binding = best;
    ++FAccepting[binding];
    return true;
}

void TIdTCPServer::LeaveAccept(std::size_t binding) {
    if (--FAccepting[binding] == 0 && FStopping) FPoolChanged.notify_all();
}

std::unique_ptr<TIdPeerThread> TIdTCPServer::MakePeer(int fd, const platform::TSocketEnds& ends) {
    try {
        TIdSocketHandle binding;
        binding.IP = ends.LocalIP;
        binding.Port = ends.LocalPort;
        binding.RemoteAddress = ends.RemoteIP;
        binding.RemotePort = ends.RemotePort;
        return std::make_unique<TIdPeerThread>(
            *this, std::make_unique<TIdTCPServerConnection>(fd, std::move(binding)));
    } catch (...) {
        platform::CloseSocket(fd);
        return nullptr;
    }
}

void TIdTCPServer::WorkerLoop(TWorker* self, std::size_t binding) {
    std::unique_lock<std::mutex> lock(FPoolLock);
    while (true) {
        // This thread is counted in FAccepting[binding] here.
        if (FStopping || FPoolStopping || self->Generation != FGeneration) {
            LeaveAccept(binding);
            break;
        }
        const int listener = FListeners[binding];
        lock.unlock();
        platform::TSocketEnds ends;
        int fd = platform::AcceptTcp(listener, ends, FStopping);
        if (fd == platform::AcceptTimedOut) {
            lock.lock();
            // The last acceptor of a binding stays, whatever the reserve.
            if (FLive > PoolReserve && FAccepting[binding] > 1) {
                LeaveAccept(binding);
                break;
            }
            continue;
        }
        std::unique_ptr<TIdPeerThread> peer;
        if (fd >= 0 && !FStopping) {
            peer = MakePeer(fd, ends);
        } else if (fd >= 0) {
            platform::CloseSocket(fd);
        }
        lock.lock();
        if (fd < 0) {
            if (!FStopping) FListenerGone[binding] = true;
            LeaveAccept(binding);
            break;
        }
        if (!peer) continue;
        TIdPeerThread* raw = peer.get();
        try {
            FRunning.insert(raw);
        } catch (...) {
            // No room to track it, so it could not be stopped: it closes.
            peer.reset();
            continue;
        }
        LeaveAccept(binding);
        if (FAccepting[binding] == 0) EnsureAcceptor(binding);
        lock.unlock();

        Serve(raw);

        lock.lock();
        FRunning.erase(raw);
        if (FRunning.empty()) FAllDone.notify_all();
        peer.reset();
        if (FStopping || FPoolStopping || self->Generation != FGeneration) break;
        if (TakeAcceptPlace(binding)) continue;
        if (!Park(self, lock, binding)) break;
    }
    Retire(self, lock);
}

bool TIdTCPServer::Park(TWorker* self, std::unique_lock<std::mutex>& lock, std::size_t& binding) {
    FParked.push_back(self);
    const auto idle = std::chrono::milliseconds(std::max(PoolIdleTime, 1));
    auto deadline = std::chrono::steady_clock::now() + idle;
    while (true) {
        if (self->Woken) {
            // The waker took it off FParked and counted it as an acceptor.
            self->Woken = false;
            binding = self->Binding;
            return true;
        }
        if (FPoolStopping) break;
        if (self->Wake.wait_until(lock, deadline) == std::cv_status::timeout && !self->Woken) {
            if (FLive > PoolReserve) break;
            deadline = std::chrono::steady_clock::now() + idle;
        }
    }
    FParked.erase(std::find(FParked.begin(), FParked.end(), self));
    return false;
}

void TIdTCPServer::Retire(TWorker* self, std::unique_lock<std::mutex>& lock) {
    std::thread own = std::move(self->Thread);
    FWorkers.erase(self->Self);
    std::thread previous = std::move(FEnded);
    FEnded = std::move(own);
    --FLive;
    FPoolChanged.notify_all();
    lock.unlock();
    // That thread has left its last lock already; this join only waits for it to return.
    if (previous.joinable()) previous.join();
}

void TIdTCPServer::Serve(TIdPeerThread* peer) {
    // Whatever leaves the loop ends this connection only; nothing more is sent.
    try {
        if (OnConnect) OnConnect(*peer);
        RunConnection(*peer);
    } catch (...) {
    }
    try {
        if (OnDisconnect) OnDisconnect(*peer);
    } catch (...) {
    }
    peer->FConnection->DropConnection();
}

bool TIdTCPServer::WaitForConnections(int timeoutMs) {
    std::unique_lock<std::mutex> lock(FPoolLock);
    auto done = [this] { return FRunning.empty(); };
    if (timeoutMs < 0) {
        FAllDone.wait(lock, done);
        return true;
    }
    return FAllDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

void TIdTCPServer::StopPool() {
    std::unique_lock<std::mutex> lock(FPoolLock);
    FPoolStopping = true;
    for (TWorker* worker : FParked) worker->Wake.notify_one();
    // Each ending worker joins the one that ended before it; the last is joined here.
    FPoolChanged.wait(lock, [this] { return FLive == 0; });
    std::thread last = std::move(FEnded);
    FPoolStopping = false;
    lock.unlock();
    if (last.joinable()) last.join();
}
