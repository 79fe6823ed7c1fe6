#include "engine/http_session.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>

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

// The strong source read ahead in blocks per thread, so that an identifier
// costs no system call of its own. Each byte is handed out once and does not
// stay behind in the block.
void BufferedRandomBytes(unsigned char* out, std::size_t count) {
    struct TBlock {
        unsigned char Bytes[limits::RandomBlockSize];
        std::size_t Used = limits::RandomBlockSize;
    };
    thread_local TBlock block;
    while (count > 0) {
        if (block.Used == sizeof block.Bytes) {
            platform::StrongRandomBytes(block.Bytes, sizeof block.Bytes);
            block.Used = 0;
        }
        const std::size_t take = std::min(count, sizeof block.Bytes - block.Used);
        std::memcpy(out, block.Bytes + block.Used, take);
        std::memset(block.Bytes + block.Used, 0, take);
        block.Used += take;
        out += take;
        count -= take;
    }
}

}  // namespace

std::string NewSessionIdentifier() {
    std::string id;
    id.reserve(kIdentifierLength);
    unsigned char bytes[kIdentifierLength + 4];
    while (id.size() < kIdentifierLength) {
        BufferedRandomBytes(bytes, sizeof bytes);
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

namespace {
std::atomic<std::size_t> gValuesBytesCharged{0};
}  // namespace

TIdHTTPSession::~TIdHTTPSession() {
    gValuesBytesCharged.fetch_sub(FValuesCharge);
}

bool TIdHTTPSession::ChargeValues(std::size_t bytes) {
    std::size_t total = gValuesBytesCharged.load();
    std::size_t next;
    do {
        // The total holds this session's charge, so it never goes below it.
        next = total - FValuesCharge + bytes;
        if (bytes > FValuesCharge && next > ValuesTotalBound.load()) return false;
    } while (!gValuesBytesCharged.compare_exchange_weak(total, next));
    FValuesCharge = bytes;
    return true;
}

std::size_t TIdHTTPSession::ValuesBytesCharged() {
    return gValuesBytesCharged.load();
}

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
        TRecursiveLock guard(owner->ListLock());
        claimed = ClaimEnd();
    } else {
        claimed = ClaimEnd();
    }
    if (!claimed) return;
    NotifyEnd();
    if (owner) owner->DetachSession(*this);
    OwnerList.store(nullptr);
}

std::size_t TIdHTTPDefaultSessionList::TKeyHash::operator()(std::string_view key) const {
    // FNV-1a over the lower-cased bytes: identifiers match without regard to case.
    std::size_t hash = 14695981039346656037ull;
    for (char c : key) {
        const unsigned char u = static_cast<unsigned char>(c);
        hash ^= (u >= 'A' && u <= 'Z') ? u + 32 : u;
        hash *= 1099511628211ull;
    }
    return hash;
}

bool TIdHTTPDefaultSessionList::TKeyEqual::operator()(std::string_view a,
                                                      std::string_view b) const {
    return SameText(a, b);
}

TIdHTTPDefaultSessionList::TIdHTTPDefaultSessionList() {
    FByKey.reserve(limits::SessionListInitialRoom);
}

TIdHTTPDefaultSessionList::~TIdHTTPDefaultSessionList() {
    TRecursiveLock guard(FListLock);
    while (TIdHTTPSessionPtr session = Newest()) {
        try {
            EndListed(session);
        } catch (...) {
            // The list is going away: a session whose end handler failed
            // leaves it all the same.
            session->OwnerList.store(nullptr);
            if (session->FListedIn == this) Remove(*session);
        }
    }
}

void TIdHTTPDefaultSessionList::Append(const TIdHTTPSessionPtr& session) {
    TSessions& list = session->FFresh ? FFresh : FUsed;
    // The index entry first: if it cannot be made, nothing has changed.
    FByKey.emplace(std::string_view(session->SessionKey), session.get());
    try {
        list.push_back(session);
    } catch (...) {
        auto range = FByKey.equal_range(session->SessionKey);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == session.get()) {
                FByKey.erase(it);
                break;
            }
        }
        throw;
    }
    session->FPosition = std::prev(list.end());
    session->FListedIn = this;
    session->FUseStamp = ++FNextStamp;
}

void TIdHTTPDefaultSessionList::Remove(TIdHTTPSession& session) {
    auto range = FByKey.equal_range(session.SessionKey);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == &session) {
            FByKey.erase(it);
            break;
        }
    }
    session.FListedIn = nullptr;
    // The list entry may hold the last reference: nothing of the session is
    // touched after this.
    (session.FFresh ? FFresh : FUsed).erase(session.FPosition);
}

void TIdHTTPDefaultSessionList::Touch(TIdHTTPSession& session) {
    TSessions& from = session.FFresh ? FFresh : FUsed;
    FUsed.splice(FUsed.end(), from, session.FPosition);
    session.FFresh = false;
    session.FUseStamp = ++FNextStamp;
}

TIdHTTPSessionPtr TIdHTTPDefaultSessionList::Newest() const {
    if (FFresh.empty()) return FUsed.empty() ? nullptr : FUsed.back();
    if (FUsed.empty()) return FFresh.back();
    return FFresh.back()->FUseStamp > FUsed.back()->FUseStamp ? FFresh.back() : FUsed.back();
}

void TIdHTTPDefaultSessionList::EndListed(const TIdHTTPSessionPtr& session) {
    TIdHTTPSessionPtr keep = session;  // the entry below may hold the last reference
    if (keep->ClaimEnd()) {
        keep->NotifyEnd();  // a failure here leaves the session listed
        keep->OwnerList.store(nullptr);
    }
    // A session whose end began on another thread only leaves the list here;
    // that thread raises its event.
    if (keep->FListedIn == this) Remove(*keep);
}

std::vector<TIdHTTPSessionPtr> TIdHTTPDefaultSessionList::MakeRoom() {
    std::vector<TIdHTTPSessionPtr> ended;
    while (FFresh.size() + FUsed.size() >= std::max<std::size_t>(MaxSessions, 1)) {
        TIdHTTPSessionPtr victim = FFresh.empty() ? FUsed.front() : FFresh.front();
        // Claimed here, so no look-up finds it any more; a session whose end
        // began elsewhere only leaves the list.
        if (victim->ClaimEnd()) ended.push_back(victim);
        Remove(*victim);
    }
    return ended;
}

void TIdHTTPDefaultSessionList::EndRemoved(const std::vector<TIdHTTPSessionPtr>& ended) {
    for (const TIdHTTPSessionPtr& session : ended) {
        try {
            session->NotifyEnd();
        } catch (...) {
            // The session has left the list already; its handler's failure must
            // not fail the request that needed the room.
        }
        session->OwnerList.store(nullptr);
    }
}

void TIdHTTPDefaultSessionList::DetachSession(TIdHTTPSession& session) {
    TRecursiveLock guard(FListLock);
    if (session.FListedIn == this) Remove(session);
}

void TIdHTTPDefaultSessionList::EndAllSessions() {
    TRecursiveLock guard(FListLock);
    // Until empty, so sessions that end handlers start are ended as well.
    while (TIdHTTPSessionPtr session = Newest()) EndListed(session);
}

void TIdHTTPDefaultSessionList::SweepSessions(bool endAll) {
    TRecursiveLock guard(FListLock);
    if (endAll) {
        while (TIdHTTPSessionPtr session = Newest()) EndListed(session);
        return;
    }
    // Each list is in order of last use, so its expired sessions are the ones
    // before its first unexpired one. A clock set back makes none expired.
    std::vector<TIdHTTPSessionPtr> expired;
    for (TSessions* list : {&FFresh, &FUsed}) {
        for (const TIdHTTPSessionPtr& session : *list) {
            if (!session->IsExpired()) break;
            expired.push_back(session);
        }
    }
    std::sort(expired.begin(), expired.end(),
              [](const TIdHTTPSessionPtr& a, const TIdHTTPSessionPtr& b) {
                  return a->FUseStamp > b->FUseStamp;
              });
    std::size_t step = 0;
    for (const TIdHTTPSessionPtr& session : expired) {
        // Ended, found again or removed while the lock was let go.
        if (session->FListedIn == this && session->IsExpired()) EndListed(session);
        if (++step % limits::SweepSessionsPerStep == 0) {
            guard.Unlock();
            std::this_thread::yield();
            guard.Lock();
        }
    }
}

TIdHTTPSession* TIdHTTPDefaultSessionList::Lookup(const std::string& identifier,
                                                  const std::string& remoteAddress) {
    // Several sessions may share an identifier (of other addresses); the
    // first in list order wins.
    TIdHTTPSession* best = nullptr;
    auto range = FByKey.equal_range(identifier);
    for (auto it = range.first; it != range.second; ++it) {
        TIdHTTPSession* session = it->second;
        if (session->Ended()) continue;
        if (!remoteAddress.empty() && !SameText(session->OwnerAddress, remoteAddress)) continue;
        if (best == nullptr || session->FUseStamp < best->FUseStamp) best = session;
    }
    return best;
}

TIdHTTPSessionPtr TIdHTTPDefaultSessionList::FindSession(const std::string& identifier,
                                                         const std::string& remoteAddress) {
    TRecursiveLock guard(FListLock);
    TIdHTTPSession* session = Lookup(identifier, remoteAddress);
    if (session == nullptr) return nullptr;
    session->LastUsed.store(Now());
    TIdHTTPSessionPtr result = *session->FPosition;
    Touch(*session);
    return result;
}

TIdHTTPSessionPtr TIdHTTPDefaultSessionList::StartUniqueSession(const std::string& remoteAddress) {
    while (true) {
        TIdHTTPSessionPtr session = Start(remoteAddress, NewSessionIdentifier(), true);
        if (session) return session;
    }
}

TIdHTTPSessionPtr TIdHTTPDefaultSessionList::StartSession(const std::string& remoteAddress,
                                                          const std::string& identifier) {
    return Start(remoteAddress, identifier, false);
}

TIdHTTPSessionPtr TIdHTTPDefaultSessionList::Start(const std::string& remoteAddress,
                                                   const std::string& identifier, bool checkClash) {
    auto session = std::make_shared<TIdHTTPSession>(this, remoteAddress, identifier);
    auto abandon = [&] {
        if (session->ClaimEnd()) session->NotifyEnd();
        session->OwnerList.store(nullptr);
    };
    if (OnSessionStart) {
        try {
            OnSessionStart(*session);
        } catch (...) {
            try {
                abandon();
            } catch (...) {
                // The start handler's failure is the one that counts.
            }
            throw;
        }
    }
    std::vector<TIdHTTPSessionPtr> ended;
    bool added = false;
    {
        TRecursiveLock guard(FListLock);
        // The clash test comes after the start event so that a start takes the
        // lock once; a clash (one in 61^15 per open session of the address)
        // refreshes that session, as a look-up does, and ends this one.
        TIdHTTPSession* clash = checkClash ? Lookup(identifier, remoteAddress) : nullptr;
        if (clash != nullptr) {
            clash->LastUsed.store(Now());
            Touch(*clash);
        } else {
            ended = MakeRoom();
            Append(session);
            added = true;
        }
    }
    // The sessions that made room end outside the lock, as a closed one does:
    // their end handlers log, and the list must not wait for that.
    EndRemoved(ended);
    if (added) return session;
    abandon();
    return nullptr;
}

void TIdHTTPDefaultSessionList::AddSession(const TIdHTTPSessionPtr& session) {
    if (!session) return;
    std::vector<TIdHTTPSessionPtr> ended;
    {
        TRecursiveLock guard(FListLock);
        if (session->FListedIn == this) return;
        session->OwnerList.store(this);
        ended = MakeRoom();
        Append(session);
    }
    EndRemoved(ended);
}

std::size_t TIdHTTPDefaultSessionList::Count() {
    TRecursiveLock guard(FListLock);
    return FFresh.size() + FUsed.size();
}

std::vector<TIdHTTPSessionPtr> TIdHTTPDefaultSessionList::Sessions() {
    TRecursiveLock guard(FListLock);
    std::vector<TIdHTTPSessionPtr> all;
    all.reserve(FFresh.size() + FUsed.size());
    std::merge(FFresh.begin(), FFresh.end(), FUsed.begin(), FUsed.end(), std::back_inserter(all),
               [](const TIdHTTPSessionPtr& a, const TIdHTTPSessionPtr& b) {
                   return a->FUseStamp < b->FUseStamp;
               });
    return all;
}

TIdHTTPSessionCleanerThread::TIdHTTPSessionCleanerThread(TIdHTTPCustomSessionList& list)
    : FList(list), FThread([this] { Run(); }) {}

TIdHTTPSessionCleanerThread::~TIdHTTPSessionCleanerThread() {
    Stop();
}

void TIdHTTPSessionCleanerThread::Stop() {
    {
        TMutexLock guard(FLock);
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
                TMutexLock lock(FLock);
                const auto deadline = std::chrono::steady_clock::now() +
                                      std::chrono::milliseconds(limits::SweepIntervalMs);
                while (!FStopRequested &&
                       lock.WaitUntil(FWake, deadline) == std::cv_status::no_timeout) {
                }
                stop = FStopRequested;
            }
            FList.SweepSessions(stop);
        }
        FList.SweepSessions(true);
    } catch (...) {
        // An end handler that raised ends the cleaner: no more sweeps until
        // the server is activated again.
    }
}
