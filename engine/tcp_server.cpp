#include "engine/tcp_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "engine/base/exceptions.h"
#include "engine/platform/clock.h"
#include "engine/platform/process_limits.h"
#include "engine/platform/socket.h"
#include "engine/platform/socket_transport.h"
#include "engine/transport.h"

std::string EndpointText(const std::string& ip, int port) {
    const std::string host = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
    return host + ":" + std::to_string(port);
}

TIdSocketHandle& TIdSocketHandles::Add(std::string ip, int port) {
    auto item = std::make_unique<TIdSocketHandle>();
    item->IP = std::move(ip);
    item->Port = port;
    FItems.push_back(std::move(item));
    return *FItems.back();
}

// ---- connection ---------------------------------------------------------

TIdTCPServerConnection::TIdTCPServerConnection(std::unique_ptr<TIdTransport> transport)
    : FTransport(std::move(transport)),
      FAcceptedAt(platform::MonotonicMilliseconds()),
      FReader(*this),
      FStageStart(FAcceptedAt) {
    const TIdEndPoint& peer = FTransport->PeerEnd();
    FBinding.RemoteAddress = peer.Address;
    FBinding.RemotePort = peer.Port;
}

TIdTCPServerConnection::TIdTCPServerConnection(int fd, TIdSocketHandle binding)
    : TIdTCPServerConnection(std::make_unique<TIdSocketTransport>(
          fd, TIdEndPoint{binding.RemoteAddress, binding.RemotePort},
          TIdEndPoint{binding.IP, binding.Port})) {
    // Sends wait for room within their bound only on a non-blocking socket.
    platform::SetNonBlocking(fd);
}

TIdTCPServerConnection::~TIdTCPServerConnection() = default;

bool TIdTCPServerConnection::Secure() const {
    return FTransport->Secure();
}

const TIdSocketHandle& TIdTCPServerConnection::SocketBinding() const {
    if (!FLocalEndKnown && FTransport->IsOpen()) {
        const TIdEndPoint& local = FTransport->LocalEnd();
        FBinding.IP = local.Address;
        FBinding.Port = local.Port;
        FLocalEndKnown = true;
    }
    return FBinding;
}

bool TIdTCPServerConnection::IsConnected() const {
    return FTransport->IsOpen();
}

void TIdTCPServerConnection::DropConnection() {
    FTransport->Close();
}

void TIdTCPServerConnection::DrainAndClose(std::size_t maxBytes, int maxMs) {
    FTransport->Push();
    if (!FPeerClosed) {
        FTransport->ShutdownSending();
        ClearDeadlines();
        SetReadDeadline(platform::MonotonicMilliseconds() + std::max(maxMs, 1));
        std::size_t dropped = FReader.Buffered();
        char scratch[4096];
        try {
            while (dropped < maxBytes) {
                const std::size_t n =
                    Receive(scratch, std::min(sizeof(scratch), maxBytes - dropped));
                if (n == 0) break;
                dropped += n;
            }
        } catch (const EIdException&) {
            // The time ran out or the peer reset: either way the drain is over.
        }
    }
    DropConnection();
}

void TIdTCPServerConnection::CloseAfterAnswer(std::size_t maxBytes, int maxMs) {
    // Closing a socket with unread bytes sends a reset, and the peer's system
    // then drops whatever of the answer it had not yet handed over.
    // An answer that closed the connection itself (a refusal) has drained already.
    bool unread = IsConnected() && FReader.Buffered() > 0;
    if (!unread && !FPeerClosed) unread = FTransport->InputWaiting();
    if (unread)
        DrainAndClose(maxBytes, maxMs);
    else
        DropConnection();
}

void TIdTCPServerConnection::ShutdownForStop() {
    FTransport->ShutdownForStop();
}

std::size_t TIdTCPServerConnection::Receive(char* buffer, std::size_t count) {
    if (FPeerClosed) return 0;
    if (ClosedToMakeRoom()) throw EIdReadTimeout();
    const std::size_t n = FTransport->Receive(buffer, count, WaitLimit());
    if (n == 0) FPeerClosed = true;
    Counted(n);
    FStageBytes.fetch_add(n, std::memory_order_relaxed);
    return n;
}

void TIdTCPServerConnection::EnterStage(TStage stage, int64_t floorBytesPerSecond,
                                        int64_t startMs) {
    // The bytes and the start first: a reader on another thread that sees
    // the new stage sees them too.
    FStageBytes.store(0, std::memory_order_relaxed);
    FStageFloor.store(floorBytesPerSecond, std::memory_order_relaxed);
    FStageStart.store(startMs != 0 ? startMs : platform::MonotonicMilliseconds(),
                      std::memory_order_relaxed);
    FStage.store(stage, std::memory_order_release);
}

bool TIdTCPServerConnection::CloseToMakeRoom(bool quiet) {
    TRoom none = TRoom::None;
    if (!FRoom.compare_exchange_strong(none, quiet ? TRoom::Quiet : TRoom::Told)) return false;
    // A read or an idle wait wakes and the connection can still say why (a
    // 408); if its request has just gone on to its handler meanwhile, that
    // answer still goes out, and the connection ends after it. An answer
    // that is crawling out cannot be finished: it ends at once.
    if (Stage() == TStage::Sending) {
        FRoomWhileSending = true;
        FTransport->ShutdownForStop();
    } else
        FTransport->WakeReceive();
    return true;
}

// ---- server -------------------------------------------------------------

// A connection as the pool serves it: the peer lives in the job, so taking a
// connection costs one allocation.
class TIdTCPServer::TPeerJob final : public TIdPoolJob {
  public:
    TPeerJob(TIdTCPServer& server, std::unique_ptr<TIdTCPServerConnection> connection)
        : Peer(server, std::move(connection)) {}
    void Run() override { Peer.Server().Serve(Peer); }

    TIdPeerThread Peer;
};

TIdTCPServer::TIdTCPServer()
    : PoolReserve(limits::PoolReserveFor(platform::UsableCpuCount())),
      AcceptorsPerBinding(limits::AcceptorsPerBindingFor(platform::UsableCpuCount())),
      FPool([this](std::size_t binding, std::unique_ptr<TIdPoolJob>& job) {
          return Accept(binding, job);
      }) {}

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
    FPool.Stop();
}

bool TIdTCPServer::RunConnection(TIdPeerThread&) {
    return true;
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
    FClients.Stop();
    {
        TMutexLock lock(FRunningLock);
        for (TIdPeerThread* peer : FRunning) peer->FConnection->ShutdownForStop();
    }
    if (!WaitForConnections(TerminateWaitTime)) throw EIdTerminateThreadTimeout();
    FPool.Stop();
}

void TIdTCPServer::StartListening() {
    std::vector<int> listeners;
    std::vector<TIdTransportFactory> factories;
    try {
        // The one described binding on every address keeps its described
        // failure texts; any other names the address that failed.
        const bool nameAddress =
            Bindings.Count() > 1 ||
            (Bindings.Count() == 1 && !Bindings[0].IP.empty() && Bindings[0].IP != "0.0.0.0");
        for (std::size_t i = 0; i < Bindings.Count(); ++i) {
            TIdSocketHandle& binding = Bindings[i];
            binding.NotListening.clear();
            int port = binding.Port < 0 ? DefaultPort : binding.Port;
            const std::string where =
                EndpointText(binding.IP.empty() ? "0.0.0.0" : binding.IP, port);
            std::string ip;
            int fd = -1;
            try {
                fd = platform::ListenTcp(binding.IP, port, ip, port);
            } catch (const EIdCouldNotBindSocket& e) {
                if (!nameAddress) throw;
                throw EIdCouldNotBindSocket(std::string(e.what()) + " (" + where + ")");
            } catch (const EIdSocketError& e) {
                if (e.LastError == EADDRNOTAVAIL || e.LastError == EAFNOSUPPORT) {
                    binding.Port = port;
                    binding.NotListening = std::strerror(e.LastError);
                    continue;
                }
                if (!nameAddress) throw;
                throw EIdSocketError(e.LastError, std::string(e.what()) + " (" + where + ")");
            }
            listeners.push_back(fd);
            factories.push_back(binding.TransportFactory);
            // Waiting acceptors beyond the reserve end this way.
            platform::SetAcceptTimeout(fd, std::max(PoolIdleTime, 1));
            binding.IP = ip;
            binding.Port = port;
        }
        if (listeners.empty() && Bindings.Count() > 0)
            throw EIdCouldNotBindSocket(
                "Could not bind socket. None of the addresses to listen on is on this machine.");
    } catch (...) {
        for (int fd : listeners) platform::CloseSocket(fd);
        throw;
    }
    FStopping = false;
    FListeners = std::move(listeners);
    FTransportFactories = std::move(factories);
    FPool.Reserve = PoolReserve;
    FPool.IdleTime = PoolIdleTime;
    FPool.AcceptorsPerSource = std::max<std::size_t>(AcceptorsPerBinding, 1);
    FPool.MaxServing =
        MaxConnections != 0 ? MaxConnections : limits::ConnectionCapFor(platform::OpenFileLimit());
    const std::size_t perClient = MaxConnectionsPerClient != 0
                                      ? MaxConnectionsPerClient
                                      : limits::ClientConnectionCapFor(FPool.MaxServing);
    FClients.Start(
        perClient,
        MaxWaitingPerClient != 0 ? MaxWaitingPerClient : limits::ClientWaitingFor(perClient),
        ClientWaitTime);
    try {
        FPool.Start(FListeners.size());
        if (MakeRoomWhenFull) StartRoomWatch();
    } catch (...) {
        // Without a first acceptor a binding would never be served: undo it all.
        StopListening();
        WaitForConnections(-1);
        FPool.Stop();
        throw;
    }
}

void TIdTCPServer::StopListening() {
    // The watch polls the listeners: it ends before they close.
    StopRoomWatch();
    FStopping = true;
    // A descriptor closed while a thread is still in accept on it could be
    // reused by the time that thread looks at it again, so they close only
    // once every acceptor has left.
    FPool.StopAccepting([this] {
        for (int fd : FListeners) platform::ShutdownSocket(fd);
    });
    for (int fd : FListeners) platform::CloseSocket(fd);
    FListeners.clear();
}

TIdAcceptPool::TAcceptResult TIdTCPServer::Accept(std::size_t binding,
                                                  std::unique_ptr<TIdPoolJob>& job) {
    // The listeners stay open until every acceptor has come back (StopListening).
    platform::TSocketEnds ends;
    const int fd = platform::AcceptTcp(FListeners[binding], ends, FStopping);
    if (fd == platform::AcceptTimedOut) return TIdAcceptPool::TAcceptResult::TimedOut;
    if (fd < 0) return TIdAcceptPool::TAcceptResult::SourceGone;
    if (FStopping) {
        platform::CloseSocket(fd);
        return TIdAcceptPool::TAcceptResult::Accepted;
    }
    std::unique_ptr<TPeerJob> peer;
    bool full = false;
    try {
        peer = std::make_unique<TPeerJob>(
            *this, std::make_unique<TIdTCPServerConnection>(MakeTransport(binding, fd, ends)));
    } catch (...) {
        // The transport owns the socket once it exists, and closes it as it goes.
        return TIdAcceptPool::TAcceptResult::Accepted;
    }
    TIdPeerThread& thread = peer->Peer;
    // A client with too many connections waiting already: this one closes.
    if (FClients.Admit(thread.FClientPlace, ends.RemoteIP, thread.FConnection->Transport()) ==
        TIdClientConnections::TAdmission::Refused)
        return TIdAcceptPool::TAcceptResult::Accepted;
    // Tracked before the acceptor counts as gone, so a stop that waited for
    // the acceptors finds every connection they took.
    try {
        TMutexLock lock(FRunningLock);
        FRunning.insert(&thread);
        full = FRunning.size() >= FPool.MaxServing;
    } catch (...) {
        // No room to track it, so it could not be stopped: it closes.
        FClients.Release(thread.FClientPlace);
        return TIdAcceptPool::TAcceptResult::Accepted;
    }
    job = std::move(peer);
    // The watch that makes room sleeps while the server is not full.
    if (full) NudgeRoomWatch();
    return TIdAcceptPool::TAcceptResult::Accepted;
}

std::unique_ptr<TIdTransport> TIdTCPServer::MakeTransport(std::size_t listener, int fd,
                                                          const platform::TSocketEnds& ends) {
    TIdEndPoint peer{ends.RemoteIP, ends.RemotePort};
    std::unique_ptr<TIdTransport> transport;
    try {
        const TIdTransportFactory& factory = FTransportFactories[listener];
        transport =
            factory ? factory(fd, peer) : std::make_unique<TIdSocketTransport>(fd, std::move(peer));
    } catch (...) {
        platform::CloseSocket(fd);
        throw;
    }
    if (!transport) {
        platform::CloseSocket(fd);
        throw EIdClosedSocket();
    }
    return transport;
}

void TIdTCPServer::Serve(TIdPeerThread& peer) {
    TIdClientConnections::TTicket& place = peer.FClientPlace;
    if (place.ReportCap && OnClientAtCap) {
        try {
            OnClientAtCap(place.Client(), FClients.Cap());
        } catch (...) {
        }
    }
    // One that waited in vain for a place of its client's ends unserved.
    if (FClients.WaitForRoom(place)) {
        // Whatever leaves the loop ends this connection only; nothing more is sent.
        try {
            if (OnConnect) OnConnect(peer);
            RunConnection(peer);
        } catch (...) {
        }
        try {
            if (OnDisconnect) OnDisconnect(peer);
        } catch (...) {
        }
    }
    peer.FConnection->DropConnection();
    FClients.Release(place);
    TMutexLock lock(FRunningLock);
    FRunning.erase(&peer);
    if (peer.FConnection->ClosedToMakeRoom() && --FRoomComing == 0) NudgeRoomWatch();
    if (FRunning.empty()) FAllDone.notify_all();
}

bool TIdTCPServer::WaitForConnections(int timeoutMs) {
    TMutexLock lock(FRunningLock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!FRunning.empty()) {
        if (timeoutMs < 0)
            lock.Wait(FAllDone);
        else if (lock.WaitUntil(FAllDone, deadline) == std::cv_status::timeout)
            return FRunning.empty();
    }
    return true;
}

// ---- making room while full ----------------------------------------------

void TIdTCPServer::StartRoomWatch() {
    {
        TMutexLock lock(FRoomLock);
        FRoomStop = false;
        FRoomNudged = false;
    }
    FRoomWatcher = std::thread(&TIdTCPServer::WatchForRoom, this);
}

void TIdTCPServer::StopRoomWatch() {
    if (!FRoomWatcher.joinable()) return;
    {
        TMutexLock lock(FRoomLock);
        FRoomStop = true;
    }
    FRoomWake.notify_all();
    FRoomWatcher.join();
}

bool TIdTCPServer::FullWithNoRoomComing(bool& atCap) const {
    TMutexLock lock(FRunningLock);
    atCap = FRunning.size() >= FPool.MaxServing;
    return atCap && FRoomComing == 0;
}

void TIdTCPServer::NudgeRoomWatch() {
    TMutexLock lock(FRoomLock);
    FRoomNudged = true;
    FRoomWake.notify_one();
}

void TIdTCPServer::WatchForRoom() {
    // An episode: closings for room while the server stays full; it is over
    // once the server has not been full for a while, and then told once.
    std::size_t closed = 0;
    bool told = false;
    int64_t fullAt = 0;
    while (true) {
        bool atCap = false;
        const bool full = FullWithNoRoomComing(atCap);
        const int64_t now = platform::MonotonicMilliseconds();
        if (atCap) fullAt = now;
        if (closed > 0 && !atCap && now - fullAt >= limits::RoomEpisodeEndMs) {
            if (OnRoomMade) {
                try {
                    OnRoomMade(closed, FPool.MaxServing);
                } catch (...) {
                }
            }
            closed = 0;
            told = false;
        }
        bool sleep = !full;
        // A connection may be waiting: the poll says so without taking it.
        if (full && platform::AnyConnectionWaiting(FListeners, limits::RoomWatchStepMs) &&
            FullWithNoRoomComing(atCap)) {
            bool toldNow = false;
            if (CloseWorstOff(told, toldNow)) {
                ++closed;
                told = told || toldNow;
            } else {
                // None to close yet: the slow ones grow older.
                sleep = true;
            }
        }
        TMutexLock lock(FRoomLock);
        if (FRoomStop) break;
        if (!sleep) continue;
        // Until the server fills, a closed one has ended, or (while an
        // episode may end) a step passes.
        const int stepMs = closed > 0 || full ? limits::RoomWatchStepMs : limits::RoomWatchIdleMs;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(stepMs);
        while (!FRoomNudged && !FRoomStop)
            if (lock.WaitUntil(FRoomWake, until) == std::cv_status::timeout) break;
        FRoomNudged = false;
        if (FRoomStop) break;
    }
}

bool TIdTCPServer::CloseWorstOff(bool quiet, bool& told) {
    using TStage = TIdTCPServerConnection::TStage;
    const int64_t now = platform::MonotonicMilliseconds();
    TMutexLock lock(FRunningLock);
    TIdTCPServerConnection* worst = nullptr;
    bool worstIdle = false;
    double worstShare = 0;
    int64_t worstStart = 0;
    for (TIdPeerThread* peer : FRunning) {
        TIdTCPServerConnection& connection = *peer->FConnection;
        if (connection.ClosedToMakeRoom()) continue;
        const TStage stage = connection.Stage();
        const int64_t start = connection.StageStart();
        // A kept connection between requests loses nothing by closing: its
        // client opens another when it has something to ask.
        if (stage == TStage::Idle) {
            if (!worstIdle || start < worstStart) {
                worst = &connection;
                worstIdle = true;
                worstStart = start;
            }
            continue;
        }
        if (worstIdle || (stage != TStage::Reading && stage != TStage::Sending)) continue;
        // The grace is waived while full, but a connection just begun has
        // had no time to show its rate.
        const int64_t floor = connection.StageFloor();
        const int64_t age = now - start;
        if (floor <= 0 || age < limits::RoomMinimumAgeMs) continue;
        // Its bytes as a share of what the floor asks for the time so far.
        const double share = static_cast<double>(connection.StageBytes()) * 1000.0 /
                             (static_cast<double>(floor) * static_cast<double>(age));
        if (share >= 1.0) continue;
        if (!worst || share < worstShare || (share == worstShare && start < worstStart)) {
            worst = &connection;
            worstShare = share;
            worstStart = start;
        }
    }
    told = !quiet && !worstIdle;
    if (!worst) return false;
    // Counted before the closing starts: its 408 may reach the client at once.
    ++FClosedForRoom;
    if (!worst->CloseToMakeRoom(!told)) {
        --FClosedForRoom;
        return false;
    }
    ++FRoomComing;
    return true;
}
