#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "engine/accept_pool.h"
#include "engine/byte_reader.h"
#include "engine/byte_source.h"
#include "engine/client_connections.h"
#include "engine/limits.h"
#include "engine/streams.h"
#include "engine/text_list.h"
#include "engine/thread_safety.h"

class TIdTransport;
struct TIdEndPoint;
namespace platform {
struct TSocketEnds;
}

// Makes the transport of an accepted connection from its socket (which the
// transport then owns; a factory that raises has not taken it) and its
// peer's end. It runs on the accepting thread and must not
// wait for the peer: a transport that needs to talk first (a TLS handshake)
// does so in TIdTransport::Begin, on the connection's own thread.
using TIdTransportFactory =
    std::function<std::unique_ptr<TIdTransport>(int socket, const TIdEndPoint& peer)>;

// One end pair of a socket: for a server binding the local IP and Port (read
// back after binding); for a connection also the peer's address and port.
class TIdSocketHandle {
  public:
    std::string IP;
    int Port = 0;
    std::string RemoteAddress;
    int RemotePort = 0;
    // For a binding: how its connections' transports are made; unset gives
    // the plain socket.
    TIdTransportFactory TransportFactory;
    // For a server binding after activation: why it does not listen (an
    // address this machine lacks), empty when it does.
    std::string NotListening;
};

// An address and port as a client writes them: 127.0.0.1:80, [::1]:80.
std::string EndpointText(const std::string& ip, int port);

// The server's bindings. A binding added without a port takes the server's
// DefaultPort at that moment.
class TIdSocketHandles {
  public:
    explicit TIdSocketHandles(const int& defaultPort) : FDefaultPort(defaultPort) {}

    TIdSocketHandle& Add() { return Add(std::string(), FDefaultPort); }
    TIdSocketHandle& Add(std::string ip) { return Add(std::move(ip), FDefaultPort); }
    TIdSocketHandle& Add(std::string ip, int port);
    void Clear() { FItems.clear(); }
    std::size_t Count() const { return FItems.size(); }
    TIdSocketHandle& operator[](std::size_t i) { return *FItems[i]; }
    const TIdSocketHandle& operator[](std::size_t i) const { return *FItems[i]; }

  private:
    const int& FDefaultPort;
    std::vector<std::unique_ptr<TIdSocketHandle>> FItems;
};

// An accepted connection: its transport, with blocking reads through its
// own buffer. Used by the thread that serves it; only ShutdownForStop may be
// called from another thread. It is the byte source of its own reads, so the
// read deadline is set on it. Answers go out through an answer writer over
// its transport (engine/answer_writer.h), never through this class.
class TIdTCPServerConnection : public TIdByteSource {
  public:
    explicit TIdTCPServerConnection(std::unique_ptr<TIdTransport> transport);
    // A plain socket; a binding without a local IP has its local end asked of
    // the socket when first needed.
    TIdTCPServerConnection(int fd, TIdSocketHandle binding);
    ~TIdTCPServerConnection() override;
    TIdTCPServerConnection(const TIdTCPServerConnection&) = delete;
    TIdTCPServerConnection& operator=(const TIdTCPServerConnection&) = delete;

    // What the command loop reads the connection through.
    TIdByteReader& Reader() { return FReader; }
    std::string ReadLine() { return FReader.ReadLine(); }
    void ReadHeaderLines(TStringList& list) { FReader.ReadHeaderLines(list); }
    void ReadIntoStream(TStream& stream, int64_t count) { FReader.ReadIntoStream(stream, count); }

    // A read that sees the peer's close also closes this side, so that later
    // sends report the graceful close.
    std::size_t Receive(char* buffer, std::size_t count) override;

    // What the engine's HTTP code reads and writes through.
    TIdTransport& Transport() { return *FTransport; }

    bool IsConnected() const;
    void DropConnection();
    // Ends the sending side, reads and drops what the peer still sends (up to
    // maxBytes, for at most maxMs), then closes.
    void DrainAndClose(std::size_t maxBytes, int maxMs);
    // Closes after an answer; drains first (as DrainAndClose) when the peer
    // has sent more than was read, so the close cannot reset the answer.
    void CloseAfterAnswer(std::size_t maxBytes, int maxMs);
    // The local end is asked of the transport the first time it is needed (a
    // CGI child's SERVER_ADDR and SERVER_PORT): a file request never needs it.
    const TIdSocketHandle& SocketBinding() const;
    // The connection speaks TLS.
    bool Secure() const;
    // The binding for its peer's fields (RemoteAddress, RemotePort) alone,
    // without asking for the local end.
    const TIdSocketHandle& PeerBinding() const { return FBinding; }
    // When the connection was accepted (platform::MonotonicMilliseconds).
    int64_t AcceptedAt() const { return FAcceptedAt; }

    // Wakes every blocked read and send of the serving thread.
    void ShutdownForStop();

    // What the connection is doing, for a server that holds its most
    // connections and must choose one to close for a new one. Set by the
    // serving thread, read by any.
    enum class TStage : uint8_t {
        Opening,   // accepted, not yet reading (it may wait for a place of its client's)
        Reading,   // a request's header or body is arriving
        Handling,  // its request is being answered by a handler: never closed for another
        Sending,   // an answer is going out
        Idle,      // kept, waiting for its next request
    };
    // From now (or from startMs) on; the bytes of the stage start at 0.
    // floorBytesPerSecond: the rate below which a reading or sending
    // connection counts as slow (0: never).
    void EnterStage(TStage stage, int64_t floorBytesPerSecond = 0, int64_t startMs = 0);
    TStage Stage() const { return FStage.load(std::memory_order_relaxed); }
    int64_t StageStart() const { return FStageStart.load(std::memory_order_relaxed); }
    int64_t StageFloor() const { return FStageFloor.load(std::memory_order_relaxed); }
    // Bytes read, or taken by the client, since the stage began.
    uint64_t StageBytes() const { return FStageBytes.load(std::memory_order_relaxed); }
    std::atomic<uint64_t>& StageByteCount() { return FStageBytes; }

    // Closes it to let a new connection in: a read wakes and raises
    // EIdReadTimeout (the answer is a 408), a send or an idle wait ends at
    // once. quiet: the closing is counted with others and not told on its
    // own. From any thread; false when it was closed for room already.
    bool CloseToMakeRoom(bool quiet);
    bool ClosedToMakeRoom() const override { return FRoom.load() != TRoom::None; }
    // Closed for room, and its own log line stands for the others of its episode.
    bool ClosedToMakeRoomAndTold() const { return FRoom.load() == TRoom::Told; }
    // Closed for room while an answer was going out.
    bool ClosedToMakeRoomWhileSending() const { return FRoomWhileSending.load(); }

  private:
    enum class TRoom : uint8_t { None, Told, Quiet };

    std::unique_ptr<TIdTransport> FTransport;
    mutable TIdSocketHandle FBinding;
    mutable bool FLocalEndKnown = false;
    int64_t FAcceptedAt;
    bool FPeerClosed = false;
    TIdByteReader FReader;
    std::atomic<TStage> FStage{TStage::Opening};
    std::atomic<int64_t> FStageStart;
    std::atomic<int64_t> FStageFloor{0};
    std::atomic<uint64_t> FStageBytes{0};
    std::atomic<TRoom> FRoom{TRoom::None};
    std::atomic<bool> FRoomWhileSending{false};
};

class TIdTCPServer;

// The thread context of one connection. Handlers receive it; its Connection
// lives as long as the connection is served.
class TIdPeerThread {
  public:
    TIdPeerThread(TIdTCPServer& server, std::unique_ptr<TIdTCPServerConnection> connection)
        : FServer(server), FConnection(std::move(connection)) {}

    TIdTCPServerConnection& Connection() { return *FConnection; }
    TIdTCPServer& Server() { return FServer; }

  private:
    friend class TIdTCPServer;
    TIdTCPServer& FServer;
    std::unique_ptr<TIdTCPServerConnection> FConnection;
    // Its place among its client's connections.
    TIdClientConnections::TTicket FClientPlace;
};

// Listens on every binding and serves each connection on a thread of its
// own, taken from an accept pool (see TIdAcceptPool).
class TIdTCPServer {
  public:
    TIdTCPServer();
    virtual ~TIdTCPServer();
    TIdTCPServer(const TIdTCPServer&) = delete;
    TIdTCPServer& operator=(const TIdTCPServer&) = delete;

    int DefaultPort = limits::DefaultHttpPort;
    TIdSocketHandles Bindings{DefaultPort};
    int TerminateWaitTime = limits::TerminateWaitTimeMs;
    // Set these before Active. The pool's numbers grow with the processors
    // this process may run on (see limits.h).
    std::size_t PoolReserve;
    int PoolIdleTime = limits::PoolIdleTimeMs;
    std::size_t AcceptorsPerBinding;
    // Open connections at most; past it no connection is accepted until one
    // closes, and the open ones keep being served. 0: derived from the
    // open-file limit at each activation.
    std::size_t MaxConnections = 0;
    // Open connections of one client (an IPv4 address, an IPv6 /64) at most,
    // see limits::ClientConnectionCapFor; 0: a quarter of the connection cap,
    // at least 16. Connections of a client at its cap that wait for one of
    // its own to end, at most (0: a quarter of its cap, at least 4), and for
    // how long; past either they close unserved.
    std::size_t MaxConnectionsPerClient = 0;
    std::size_t MaxWaitingPerClient = 0;
    int ClientWaitTime = limits::ClientWaitTimeMs;
    // Raised on a connection's thread when its client has just reached its
    // cap: once, until the client has fallen back to half of it.
    std::function<void(const std::string& client, std::size_t cap)> OnClientAtCap;
    // While the server holds its most connections and a new one waits, the
    // connection worst off makes room for it: a kept one waiting for its next
    // request, else the one reading a request or taking an answer slowest
    // below its rate floor (see TIdTCPServerConnection::TStage). One whose
    // request is in a handler, or that keeps up with its floor, is never
    // chosen; with none to choose the new one waits as it would without.
    bool MakeRoomWhenFull = true;
    // Raised once the server has not been full for a while after an
    // episode of closings, with how many connections it closed for room.
    std::function<void(std::size_t closed, std::size_t cap)> OnRoomMade;
    // Connections closed for room since the server was made.
    uint64_t ConnectionsClosedForRoom() const { return FClosedForRoom.load(); }

    // An address this machine lacks (an IPv6 one without IPv6, one of
    // another machine) is left out with its reason in NotListening, so
    // "all and ::" still serves IPv4 there; any other failure, and a server
    // left with no address at all, undoes the activation.
    std::function<void(TIdPeerThread&)> OnConnect;
    std::function<void(TIdPeerThread&)> OnDisconnect;

    bool Active() const { return FActive; }
    virtual void SetActive(bool value);

    // Threads of the pool alive now: serving, accepting or idle.
    std::size_t PoolThreadCount() const { return FPool.ThreadCount(); }
    // The connection cap of the running (or last) activation.
    std::size_t ConnectionCap() const { return FPool.MaxServing; }
    // As many connections are served as the cap allows.
    bool AtConnectionCap() const { return FPool.ServingCount() >= FPool.MaxServing; }
    // The per-client cap of the running (or last) activation.
    std::size_t ClientConnectionCap() const { return FClients.Cap(); }

  protected:
    // Serves one connection from its first byte to its end; runs on the
    // connection's thread.
    virtual bool RunConnection(TIdPeerThread& thread);
    // Derived servers call this first in their destructors, so that no
    // connection thread runs their code while they are being torn down.
    void StopForDestruction();
    // A kept connection waits for its next request: it may be closed to let
    // a new connection of the same client in. False: another connection of
    // that client is waiting, and this one ends now to give it its place.
    bool EnterIdle(TIdPeerThread& thread) { return FClients.EnterIdle(thread.FClientPlace); }
    // Its next request has begun; false when it was closed meanwhile for
    // another connection of its client, and must end.
    bool LeaveIdle(TIdPeerThread& thread) { return FClients.LeaveIdle(thread.FClientPlace); }

  private:
    class TPeerJob;

    void StartListening();
    void StopListening();
    TIdAcceptPool::TAcceptResult Accept(std::size_t binding, std::unique_ptr<TIdPoolJob>& job);
    // The listener's binding's factory, or the plain socket; the socket is
    // closed when no transport could be made.
    std::unique_ptr<TIdTransport> MakeTransport(std::size_t listener, int fd,
                                                const platform::TSocketEnds& ends);
    // Runs the connection's events and its loop; tracked so that a stop can
    // wake it.
    void Serve(TIdPeerThread& peer) EXCLUDES(FRunningLock);
    bool WaitForConnections(int timeoutMs) EXCLUDES(FRunningLock);
    // The thread that makes room while the server is full.
    void WatchForRoom() EXCLUDES(FRunningLock, FRoomLock);
    // Closes the connection worst off, if one qualifies: false when none
    // does. quiet: its closing is not told on its own (told says whether it is).
    bool CloseWorstOff(bool quiet, bool& told) EXCLUDES(FRunningLock);
    // The server holds its most connections (atCap) and none closed for
    // room is still ending.
    bool FullWithNoRoomComing(bool& atCap) const EXCLUDES(FRunningLock);
    void NudgeRoomWatch() EXCLUDES(FRoomLock);
    void StartRoomWatch();
    void StopRoomWatch() EXCLUDES(FRoomLock);

    bool FActive = false;
    std::atomic<bool> FStopping{false};
    std::vector<int> FListeners;
    // Each listener's binding's factory, copied at activation (unset: the plain socket).
    std::vector<TIdTransportFactory> FTransportFactories;

    mutable TMutex FRunningLock;
    std::condition_variable FAllDone;
    std::unordered_set<TIdPeerThread*> FRunning GUARDED_BY(FRunningLock);
    // Connections closed for room whose threads have not ended yet.
    std::size_t FRoomComing GUARDED_BY(FRunningLock) = 0;

    mutable TMutex FRoomLock;
    std::condition_variable FRoomWake;
    bool FRoomStop GUARDED_BY(FRoomLock) = false;
    bool FRoomNudged GUARDED_BY(FRoomLock) = false;
    std::thread FRoomWatcher;
    std::atomic<uint64_t> FClosedForRoom{0};

    TIdClientConnections FClients;
    TIdAcceptPool FPool;
};
