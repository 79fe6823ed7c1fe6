#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>

#include "engine/limits.h"
#include "engine/thread_safety.h"

class TIdTransport;

// The client a connection counts for: its IPv4 address, or the /64 network of
// its IPv6 address (an IPv4-mapped one counts as the IPv4 address).
std::string ClientKeyOf(const std::string& remoteAddress);

// Open connections per client, so that one client cannot take every place of
// the server. At a client's cap its oldest idle connection (a kept one waiting
// for its next request) is closed to let a new one in; with none idle the new
// one waits, within bounds, for one of that client's own to end. Other
// clients never wait for it: the waiting happens on the new connection's own
// thread.
//
// Thread safety: every member may be called from any thread; a ticket is used
// by the thread that serves its connection (and the accepting thread before).
class TIdClientConnections {
  public:
    class TClient;

    // One connection's place with its client. Its fields are the count's,
    // under its lock.
    class TTicket {
      public:
        // Set by Admit when this connection found its client at the cap and the
        // client was not at it before: the connection's thread says so once.
        bool ReportCap = false;
        const std::string& Client() const { return FKey; }

      private:
        friend class TIdClientConnections;
        TClient* FClient = nullptr;
        TIdTransport* FTransport = nullptr;
        std::string FKey;
        bool FCounted = false;
        bool FWaiting = false;
        bool FIdle = false;
        // Closed to let another connection of the same client in.
        bool FYielded = false;
        std::list<TTicket*>::iterator FIdleAt;
    };

    enum class TAdmission {
        Served,   // counted: serve it now
        Waiting,  // call WaitForRoom on its own thread first
        Refused,  // too many of the client's connections wait already: close it
    };

    // Set these before the server starts (0: the derived default).
    void Start(std::size_t cap, std::size_t waiting, int waitMs) EXCLUDES(FLock);
    // Wakes every waiting connection; they end unserved.
    void Stop() EXCLUDES(FLock);

    std::size_t Cap() const EXCLUDES(FLock);

    // On the accepting thread, once the connection has its transport.
    TAdmission Admit(TTicket& ticket, const std::string& remoteAddress, TIdTransport& transport)
        EXCLUDES(FLock);
    // Waits until the client has room or the wait runs out; false: it ran out
    // or the server stops, and the connection ends unserved.
    bool WaitForRoom(TTicket& ticket) EXCLUDES(FLock);
    // A kept connection between two requests. False: a connection of the same
    // client waits for a place, and this one should end now to give it.
    bool EnterIdle(TTicket& ticket) EXCLUDES(FLock);
    // The next request has begun. False: the connection was closed meanwhile
    // to let another one in, and should end.
    bool LeaveIdle(TTicket& ticket) EXCLUDES(FLock);
    // The connection has ended (or never got further than Admit).
    void Release(TTicket& ticket) EXCLUDES(FLock);

    // Clients with a connection now, and one client's open connections (for
    // tests and the log).
    std::size_t ClientCount() const EXCLUDES(FLock);
    std::size_t OpenOf(const std::string& key) const EXCLUDES(FLock);

    class TClient {
      private:
        friend class TIdClientConnections;
        std::size_t Open = 0;
        std::size_t Waiting = 0;
        // Idle connections, the one that has been idle longest first.
        std::list<TTicket*> Idle;
        std::condition_variable Room;
        // The cap was reached and said; again only once it fell to half.
        bool AtCap = false;
    };

  private:
    void Forget(TTicket& ticket) REQUIRES(FLock);
    void Yield(TTicket& ticket) REQUIRES(FLock);
    void Freed(TClient& client) REQUIRES(FLock);

    mutable TMutex FLock;
    std::unordered_map<std::string, TClient> FClients GUARDED_BY(FLock);
    std::size_t FCap GUARDED_BY(FLock) = limits::MinClientConnections;
    std::size_t FWaitingCap GUARDED_BY(FLock) = limits::MinClientWaiting;
    int FWaitMs GUARDED_BY(FLock) = limits::ClientWaitTimeMs;
    bool FStopping GUARDED_BY(FLock) = false;
};
