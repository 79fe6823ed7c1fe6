#include "engine/http_session.h"

#include <chrono>

#include "engine/limits.h"
#include "engine/platform/clock.h"
#include "engine/platform/random.h"
#include "engine/strings.h"

namespace {

constexpr char kIdentifierAlphabet[] =
    "qwertzuiopasdfghjklyxcvbnmQWERTZUIOPASDFGHJKLYXCVBNM123456789";
constexpr std::size_t kAlphabetSize = sizeof(kIdentifierAlphabet) - 1;
constexpr std::size_t kIdentifierLength = 15;
// The largest multiple of the alphabet's size that a byte can reach; bytes at
// or above it are drawn again, so every character is equally likely.
constexpr unsigned kAcceptBelow = 256 / kAlphabetSize * kAlphabetSize;

}  // namespace

std::string NewSessionIdentifier() {
    std::string id;
    id.reserve(kIdentifierLength);
    unsigned char bytes[32];
    while (id.size() < kIdentifierLength) {
        platform::StrongRandomBytes(bytes, sizeof bytes);
        for (unsigned char b : bytes) {
            if (b >= kAcceptBelow) continue;
            id += kIdentifierAlphabet[b % kAlphabetSize];
            if (id.size() == kIdentifierLength) break;
        }
    }
    return id;
}

TIdHTTPSession::TIdHTTPSession(TIdHTTPCustomSessionList* ownerList, std::string remoteAddress,
                               std::string identifier)
    : LastUsed(Now()),
      OwnerList(ownerList),
      SessionKey(std::move(identifier)),
      OwnerAddress(std::move(remoteAddress)) {}

bool TIdHTTPSession::IsExpired() {
    TIdHTTPCustomSessionList* owner = OwnerList.load();
    if (!owner) return false;
    // Counted in 64 bits: a 32-bit count wraps after some 24 days of idleness
    // and would make a long-idle session look fresh.
    int64_t elapsed = MilliSecondsBetween(Now(), LastUsed.load());
    return elapsed > owner->SessionTimeout;
}

void TIdHTTPSession::NotifyEnd() {
    TIdHTTPCustomSessionList* owner = OwnerList.load();
    if (owner && owner->OnSessionEnd) owner->OnSessionEnd(*this);
}

void TIdHTTPSession::EndAndRelease() {
    TIdHTTPCustomSessionList* owner = OwnerList.load();
    bool claimed;
    if (owner) {
        // Claimed under the list's lock, so no lookup hands the session out
        // once its end has begun.
        std::lock_guard<std::recursive_mutex> guard(owner->ListLock());
        claimed = ClaimEnd();
    } else {
        claimed = ClaimEnd();
    }
    if (!claimed) return;
    NotifyEnd();
    if (owner) owner->DetachSession(*this);
    OwnerList.store(nullptr);
}

TIdHTTPDefaultSessionList::TIdHTTPDefaultSessionList() {
    FByKey.reserve(limits::SessionListInitialRoom);
    FPositions.reserve(limits::SessionListInitialRoom);
}

TIdHTTPDefaultSessionList::~TIdHTTPDefaultSessionList() {
    std::lock_guard<std::recursive_mutex> guard(ListLock());
    while (!FSessions.empty()) {
        TIdHTTPSessionPtr session = FSessions.back();
        try {
            EndListed(session);
        } catch (...) {
            // The list is going away: a session whose end handler failed
            // leaves it all the same.
            session->OwnerList.store(nullptr);
            auto found = FPositions.find(session.get());
            if (found != FPositions.end()) Remove(found->second);
        }
    }
}

void TIdHTTPDefaultSessionList::Append(const TIdHTTPSessionPtr& session) {
    FSessions.push_back(session);
    TPosition position = std::prev(FSessions.end());
    FByKey[LowerCase(session->SessionKey)].push_back(position);
    FPositions.emplace(session.get(), position);
}

void TIdHTTPDefaultSessionList::Remove(TPosition position) {
    const TIdHTTPSession* session = position->get();
    auto bucket = FByKey.find(LowerCase(session->SessionKey));
    if (bucket != FByKey.end()) {
        std::vector<TPosition>& entries = bucket->second;
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (*it == position) {
                entries.erase(it);
                break;
            }
        }
        if (entries.empty()) FByKey.erase(bucket);
    }
    FPositions.erase(session);
    if (position == FSweepNext)
        FSweepNext = position == FSessions.begin() ? FSessions.end() : std::prev(position);
    FSessions.erase(position);
}

void TIdHTTPDefaultSessionList::EndListed(const TIdHTTPSessionPtr& session) {
    TIdHTTPSessionPtr keep = session;  // the entry below may hold the last reference
    if (keep->ClaimEnd()) {
        keep->NotifyEnd();  // a failure here leaves the session listed
        keep->OwnerList.store(nullptr);
    }
    // A session whose end began on another thread only leaves the list here;
    // that thread raises its event.
    auto found = FPositions.find(keep.get());
    if (found != FPositions.end()) Remove(found->second);
}

void TIdHTTPDefaultSessionList::DetachSession(TIdHTTPSession& session) {
    std::lock_guard<std::recursive_mutex> guard(ListLock());
    auto found = FPositions.find(&session);
    if (found != FPositions.end()) Remove(found->second);
}

void TIdHTTPDefaultSessionList::EndAllSessions() {
    std::lock_guard<std::recursive_mutex> guard(ListLock());
    // Until empty, so sessions that end handlers start are ended as well.
    while (!FSessions.empty()) EndListed(FSessions.back());
}

void TIdHTTPDefaultSessionList::SweepSessions(bool endAll) {
    std::unique_lock<std::recursive_mutex> guard(ListLock());
    if (endAll || FSweeping) {
        // A snapshot, since end handlers may change the list while it is walked.
        std::vector<TIdHTTPSessionPtr> newestFirst(FSessions.rbegin(), FSessions.rend());
        for (const TIdHTTPSessionPtr& session : newestFirst) {
            if (FPositions.find(session.get()) == FPositions.end()) continue;
            if (endAll || session->IsExpired()) EndListed(session);
        }
        return;
    }
    constexpr int kSessionsPerStep = 256;
    FSweeping = true;
    struct TEndSweep {
        TIdHTTPDefaultSessionList& List;
        ~TEndSweep() {
            List.FSweeping = false;
            List.FSweepNext = List.FSessions.end();
        }
    } endSweep{*this};
    FSweepNext = FSessions.empty() ? FSessions.end() : std::prev(FSessions.end());
    while (FSweepNext != FSessions.end()) {
        for (int n = 0; n < kSessionsPerStep && FSweepNext != FSessions.end(); ++n) {
            TIdHTTPSessionPtr session = *FSweepNext;
            FSweepNext = FSweepNext == FSessions.begin() ? FSessions.end() : std::prev(FSweepNext);
            if (session->IsExpired()) EndListed(session);
        }
        guard.unlock();
        std::this_thread::yield();
        guard.lock();
    }
}

TIdHTTPSessionPtr TIdHTTPDefaultSessionList::StartUniqueSession(const std::string& remoteAddress) {
    std::string id = NewSessionIdentifier();
    while (FindSession(id, remoteAddress)) id = NewSessionIdentifier();
    return StartSession(remoteAddress, id);
}

TIdHTTPSessionPtr TIdHTTPDefaultSessionList::StartSession(const std::string& remoteAddress,
                                                          const std::string& identifier) {
    auto session = std::make_shared<TIdHTTPSession>(this, remoteAddress, identifier);
    if (OnSessionStart) {
        try {
            OnSessionStart(*session);
        } catch (...) {
            if (session->ClaimEnd()) {
                try {
                    session->NotifyEnd();
                } catch (...) {
                    // The start handler's failure is the one that counts.
                }
            }
            session->OwnerList.store(nullptr);
            throw;
        }
    }
    std::lock_guard<std::recursive_mutex> guard(ListLock());
    Append(session);
    return session;
}

TIdHTTPSessionPtr TIdHTTPDefaultSessionList::FindSession(const std::string& identifier,
                                                         const std::string& remoteAddress) {
    std::lock_guard<std::recursive_mutex> guard(ListLock());
    auto bucket = FByKey.find(LowerCase(identifier));
    if (bucket == FByKey.end()) return nullptr;
    for (TPosition position : bucket->second) {
        const TIdHTTPSessionPtr& session = *position;
        if (session->Ended()) continue;
        if (!remoteAddress.empty() && !SameText(session->OwnerAddress, remoteAddress)) continue;
        session->LastUsed.store(Now());
        return session;
    }
    return nullptr;
}

void TIdHTTPDefaultSessionList::AddSession(const TIdHTTPSessionPtr& session) {
    if (!session) return;
    std::lock_guard<std::recursive_mutex> guard(ListLock());
    if (FPositions.count(session.get())) return;
    session->OwnerList.store(this);
    Append(session);
}

std::size_t TIdHTTPDefaultSessionList::Count() {
    std::lock_guard<std::recursive_mutex> guard(ListLock());
    return FSessions.size();
}

std::vector<TIdHTTPSessionPtr> TIdHTTPDefaultSessionList::Sessions() {
    std::lock_guard<std::recursive_mutex> guard(ListLock());
    return {FSessions.begin(), FSessions.end()};
}

TIdHTTPSessionCleanerThread::TIdHTTPSessionCleanerThread(TIdHTTPCustomSessionList& list)
    : FList(list), FThread([this] { Run(); }) {}

TIdHTTPSessionCleanerThread::~TIdHTTPSessionCleanerThread() {
    Stop();
}

void TIdHTTPSessionCleanerThread::Stop() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStopRequested = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
}

void TIdHTTPSessionCleanerThread::Run() {
    try {
        bool stop = false;
        while (!stop) {
            {
                std::unique_lock<std::mutex> lock(FLock);
                stop = FWake.wait_for(lock, std::chrono::milliseconds(1000),
                                      [this] { return FStopRequested; });
            }
            FList.SweepSessions(stop);
        }
        FList.SweepSessions(true);
    } catch (...) {
        // An end handler that raised ends the cleaner: no more sweeps until
        // the server is activated again.
    }
}
