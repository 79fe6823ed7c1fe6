#include "engine/client_connections.h"

#include <chrono>

#include "engine/platform/socket.h"
#include "engine/transport.h"

std::string ClientKeyOf(const std::string& remoteAddress) {
    return platform::AddressNetwork(remoteAddress, limits::ClientIPv6PrefixBits);
}

void TIdClientConnections::Start(std::size_t cap, std::size_t waiting, int waitMs) {
    TMutexLock lock(FLock);
    FCap = cap > 0 ? cap : 1;
    FWaitingCap = waiting;
    FWaitMs = waitMs;
    FStopping = false;
}

void TIdClientConnections::Stop() {
    TMutexLock lock(FLock);
    FStopping = true;
    for (auto& [key, client] : FClients) client.Room.notify_all();
}

std::size_t TIdClientConnections::Cap() const {
    TMutexLock lock(FLock);
    return FCap;
}

TIdClientConnections::TAdmission TIdClientConnections::Admit(TTicket& ticket,
                                                             const std::string& remoteAddress,
                                                             TIdTransport& transport) {
    std::string key = ClientKeyOf(remoteAddress);
    TMutexLock lock(FLock);
    TClient& client = FClients[key];
    ticket.FClient = &client;
    ticket.FTransport = &transport;
    ticket.FKey = std::move(key);
    // Waiting connections come first: a place that frees is theirs.
    if (client.Open < FCap && client.Waiting == 0) {
        ++client.Open;
        ticket.FCounted = true;
        return TAdmission::Served;
    }
    if (!client.AtCap) {
        client.AtCap = true;
        ticket.ReportCap = true;
    }
    if (!client.Idle.empty()) {
        // The idle one's place goes to the new connection at once; its
        // thread sees the close and ends without counting it again.
        TTicket* oldest = client.Idle.front();
        client.Idle.pop_front();
        oldest->FIdle = false;
        oldest->FTransport->ShutdownForStop();
        Yield(*oldest);
        ticket.FCounted = true;
        return TAdmission::Served;
    }
    if (client.Waiting >= FWaitingCap) {
        Forget(ticket);
        return TAdmission::Refused;
    }
    ++client.Waiting;
    ticket.FWaiting = true;
    return TAdmission::Waiting;
}

bool TIdClientConnections::WaitForRoom(TTicket& ticket) {
    TMutexLock lock(FLock);
    if (!ticket.FWaiting) return ticket.FCounted;
    TClient& client = *ticket.FClient;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FWaitMs);
    while (!FStopping && client.Open >= FCap) {
        if (lock.WaitUntil(client.Room, deadline) == std::cv_status::timeout) break;
    }
    --client.Waiting;
    ticket.FWaiting = false;
    if (FStopping || client.Open >= FCap) {
        // The others waiting may take the place this one leaves in the queue.
        client.Room.notify_all();
        return false;
    }
    ++client.Open;
    ticket.FCounted = true;
    return true;
}

bool TIdClientConnections::EnterIdle(TTicket& ticket) {
    TMutexLock lock(FLock);
    if (ticket.FYielded) return false;
    if (ticket.FClient == nullptr || !ticket.FCounted) return true;
    TClient& client = *ticket.FClient;
    if (client.Waiting > 0) {
        Freed(client);
        Yield(ticket);
        return false;
    }
    ticket.FIdle = true;
    ticket.FIdleAt = client.Idle.insert(client.Idle.end(), &ticket);
    return true;
}

bool TIdClientConnections::LeaveIdle(TTicket& ticket) {
    TMutexLock lock(FLock);
    if (ticket.FIdle) {
        ticket.FClient->Idle.erase(ticket.FIdleAt);
        ticket.FIdle = false;
    }
    return !ticket.FYielded;
}

void TIdClientConnections::Release(TTicket& ticket) {
    TMutexLock lock(FLock);
    if (ticket.FClient == nullptr) return;
    TClient& client = *ticket.FClient;
    if (ticket.FIdle) {
        client.Idle.erase(ticket.FIdleAt);
        ticket.FIdle = false;
    }
    if (ticket.FWaiting) {
        --client.Waiting;
        ticket.FWaiting = false;
    }
    if (ticket.FCounted) {
        ticket.FCounted = false;
        Freed(client);
    }
    Forget(ticket);
}

void TIdClientConnections::Freed(TClient& client) {
    --client.Open;
    if (client.AtCap && client.Open <= FCap / 2) client.AtCap = false;
    if (client.Waiting > 0) client.Room.notify_all();
}

void TIdClientConnections::Yield(TTicket& ticket) {
    // Its place is counted no more (or is another's now); the client's record
    // may go before this connection's thread gets to its end.
    ticket.FYielded = true;
    ticket.FCounted = false;
    ticket.FClient = nullptr;
    ticket.FTransport = nullptr;
}

void TIdClientConnections::Forget(TTicket& ticket) {
    TClient* client = ticket.FClient;
    ticket.FClient = nullptr;
    ticket.FTransport = nullptr;
    if (client->Open == 0 && client->Waiting == 0) FClients.erase(ticket.FKey);
}

std::size_t TIdClientConnections::ClientCount() const {
    TMutexLock lock(FLock);
    return FClients.size();
}

std::size_t TIdClientConnections::OpenOf(const std::string& key) const {
    TMutexLock lock(FLock);
    const auto it = FClients.find(key);
    return it == FClients.end() ? 0 : it->second.Open;
}
