#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/base/date_time.h"
#include "engine/limits.h"
#include "engine/text_list.h"
#include "engine/thread_safety.h"

class TIdHTTPSession;
class TIdHTTPCustomSessionList;
class TIdHTTPDefaultSessionList;
class TIdPeerThread;
class TIdHTTPRequestInfo;
class TIdHTTPResponseInfo;

using TOnSessionStartEvent = std::function<void(TIdHTTPSession& Sender)>;
using TOnSessionEndEvent = std::function<void(TIdHTTPSession& Sender)>;
using TOnCreateSession =
    std::function<void(TIdPeerThread& ASender, std::shared_ptr<TIdHTTPSession>& VHTTPSession)>;
using TIdHTTPInvalidSessionEvent = std::function<void(
    TIdPeerThread& Thread, TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo,
    bool& VContinueProcessing, const std::string& AInvalidSessionID)>;

// The name of the cookie that carries a session's identifier.
inline constexpr const char* SessionCookieName = "IDHTTPSESSIONID";

// A fresh identifier: 15 characters drawn uniformly from a 61-character
// alphabet (letters and the digits 1 to 9) with the kernel's strong source.
std::string NewSessionIdentifier();

// One client's session. Request records share it with the list, so a session
// that ends while a request still uses it stays a valid object until the
// request lets go; its end event fires exactly once, whichever way it ends.
class TIdHTTPSession {
  public:
    // Raises no start event: StartSession does that, so a session made by an
    // OnCreateSession handler enters the list without one.
    TIdHTTPSession(TIdHTTPCustomSessionList* ownerList, std::string remoteAddress,
                   std::string identifier);
    // Gives its charge (see ChargeValues) back.
    virtual ~TIdHTTPSession();
    TIdHTTPSession(const TIdHTTPSession&) = delete;
    TIdHTTPSession& operator=(const TIdHTTPSession&) = delete;

    // Guarded by ValuesLock when other requests may use the same session.
    TStringList SessionValues;
    // When the session was made or last found by FindSession.
    std::atomic<TDateTime> LastUsed;
    std::recursive_mutex ValuesLock;
    // The list that holds the session; none once the list has ended it.
    std::atomic<TIdHTTPCustomSessionList*> OwnerList;
    const std::string SessionKey;
    const std::string OwnerAddress;

    // Idle longer than the owner list's SessionTimeout (never without a list).
    virtual bool IsExpired();
    // Raises the owner list's OnSessionEnd.
    virtual void NotifyEnd();

    void LockValues() { ValuesLock.lock(); }
    void UnlockValues() { ValuesLock.unlock(); }

    // Ends the session now, on the calling thread and outside the list's lock:
    // the end event, then it leaves its list. Nothing happens when its end has
    // already begun elsewhere. An end handler that raises leaves it listed.
    void EndAndRelease();

    // True once its end has begun; lookups no longer find it.
    bool Ended() const { return FEnded.load(); }

    // Sets what the session's values count against the total of every
    // session of the process to bytes; false (and nothing changed) when that
    // total would pass ValuesTotalBound. Called with ValuesLock held. Each
    // session's values are bounded too, but a client can open sessions by the
    // hundred thousand, each living for its time-out.
    bool ChargeValues(std::size_t bytes);
    static std::size_t ValuesBytesCharged();
    // limits::SessionValuesTotalBytes; a test may set it lower.
    static inline std::atomic<std::size_t> ValuesTotalBound{limits::SessionValuesTotalBytes};

  private:
    friend class TIdHTTPDefaultSessionList;
    // True for exactly one caller: the one that ends the session.
    bool ClaimEnd() { return !FEnded.exchange(true); }

    std::atomic<bool> FEnded{false};
    // What ChargeValues last counted for this session; guarded by ValuesLock.
    std::size_t FValuesCharge = 0;

    // Kept by the list that holds the session, under that list's lock.
    // Never found since it started: such sessions are the first to make room.
    bool FFresh = true;
    // Where the list holds it; FListedIn is none while no list does.
    std::list<std::shared_ptr<TIdHTTPSession>>::iterator FPosition;
    TIdHTTPDefaultSessionList* FListedIn = nullptr;
    // Grows with each start and each find: the list's order.
    uint64_t FUseStamp = 0;
};

using TIdHTTPSessionPtr = std::shared_ptr<TIdHTTPSession>;

// The session list's interface; every operation is without behaviour here.
class TIdHTTPCustomSessionList {
  public:
    TIdHTTPCustomSessionList() = default;
    virtual ~TIdHTTPCustomSessionList() = default;
    TIdHTTPCustomSessionList(const TIdHTTPCustomSessionList&) = delete;
    TIdHTTPCustomSessionList& operator=(const TIdHTTPCustomSessionList&) = delete;

    int32_t SessionTimeout = 0;  // milliseconds
    TOnSessionEndEvent OnSessionEnd;
    TOnSessionStartEvent OnSessionStart;

    virtual void DetachSession(TIdHTTPSession& /*session*/) {}
    virtual void EndAllSessions() {}
    virtual void SweepSessions(bool /*endAll*/) {}
    virtual TIdHTTPSessionPtr StartUniqueSession(const std::string& /*remoteAddress*/) {
        return nullptr;
    }
    virtual TIdHTTPSessionPtr StartSession(const std::string& /*remoteAddress*/,
                                           const std::string& /*identifier*/) {
        return nullptr;
    }
    virtual TIdHTTPSessionPtr FindSession(const std::string& /*identifier*/,
                                          const std::string& /*remoteAddress*/) {
        return nullptr;
    }
    virtual void AddSession(const TIdHTTPSessionPtr& /*session*/) {}

    // Serialises every list operation. Recursive, so an end handler running
    // under it may call list operations on the same thread.
    TRecursiveMutex& ListLock() RETURN_CAPABILITY(FListLock) { return FListLock; }

  protected:
    TRecursiveMutex FListLock;
};

// The list the server uses: the sessions in order of last use under one
// lock, so that finding a session moves it to the end and the expired ones
// are always at the front, and an index by identifier (without regard to
// case), so no operation's cost grows with the number of open sessions apart
// from the sessions it ends. Sessions never found since their start are kept
// apart (in start order), so that when the list is full one of them makes
// room before a session somebody uses.
class TIdHTTPDefaultSessionList : public TIdHTTPCustomSessionList {
  public:
    TIdHTTPDefaultSessionList();
    // Ends every remaining session; an end handler's failure is dropped here.
    ~TIdHTTPDefaultSessionList() override;

    // At most this many sessions are open. A new one beyond it first ends a
    // never-used session (the oldest), else the least recently used one, each
    // with its end event (raised on the starting thread outside the list's
    // lock). Set while no requests run.
    std::size_t MaxSessions = limits::MaxSessions;

    void DetachSession(TIdHTTPSession& session) override;
    // Ends every session, newest first, with the list's lock held.
    void EndAllSessions() override;
    // Ends the expired sessions (or all), newest first. Only the expired ones
    // at the front are looked at, so a sweep costs what it ends. Ending all
    // holds the lock throughout; the expiry sweep lets go of it after every
    // few hundred sessions, so that requests do not wait for a long sweep.
    void SweepSessions(bool endAll) override;
    // A new session whose identifier no session of that address holds; the
    // list's lock is taken once.
    TIdHTTPSessionPtr StartUniqueSession(const std::string& remoteAddress) override;
    // Makes the session and raises OnSessionStart outside the lock, then
    // appends it. A start handler that raises abandons the session: its end
    // event fires and it never enters the list.
    TIdHTTPSessionPtr StartSession(const std::string& remoteAddress,
                                   const std::string& identifier) override;
    // The first session in list order with that identifier (without regard to
    // case) and, when the address is not empty, that owner address; refreshes
    // its LastUsed and moves it to the end.
    TIdHTTPSessionPtr FindSession(const std::string& identifier,
                                  const std::string& remoteAddress) override;
    // Appends a session made elsewhere; the list becomes its owner. A session
    // already listed is not added twice.
    void AddSession(const TIdHTTPSessionPtr& session) override;

    std::size_t Count();
    // The listed sessions in list order (least recently used first).
    std::vector<TIdHTTPSessionPtr> Sessions();

  private:
    using TSessions = std::list<TIdHTTPSessionPtr>;
    struct TKeyHash {
        std::size_t operator()(std::string_view key) const;
    };
    struct TKeyEqual {
        bool operator()(std::string_view a, std::string_view b) const;
    };

    // Starts a session; with checkClash, none when its identifier turned out
    // to be held by a session of that address (which the look-up refreshed).
    TIdHTTPSessionPtr Start(const std::string& remoteAddress, const std::string& identifier,
                            bool checkClash);
    // The following run with the list's lock held.
    TIdHTTPSession* Lookup(const std::string& identifier, const std::string& remoteAddress)
        REQUIRES(FListLock);
    void Touch(TIdHTTPSession& session) REQUIRES(FListLock);
    void Append(const TIdHTTPSessionPtr& session) REQUIRES(FListLock);
    void Remove(TIdHTTPSession& session) REQUIRES(FListLock);
    // Takes sessions out of the list until one more fits; their end events
    // are the caller's to raise (EndRemoved) once it has let go of the lock.
    std::vector<TIdHTTPSessionPtr> MakeRoom() REQUIRES(FListLock);
    void EndRemoved(const std::vector<TIdHTTPSessionPtr>& ended) EXCLUDES(FListLock);
    // The last session in list order, or none.
    TIdHTTPSessionPtr Newest() const REQUIRES(FListLock);
    // Ends a listed session: its end event unless its end already began
    // elsewhere, then it leaves the list.
    void EndListed(const TIdHTTPSessionPtr& session) REQUIRES(FListLock);

    // Both in order of last use, under the list's lock.
    TSessions FFresh GUARDED_BY(FListLock);
    TSessions FUsed GUARDED_BY(FListLock);
    uint64_t FNextStamp GUARDED_BY(FListLock) = 0;
    std::unordered_multimap<std::string_view, TIdHTTPSession*, TKeyHash, TKeyEqual> FByKey
        GUARDED_BY(FListLock);
};

// Sweeps the list once a second while the server runs. Stopping ends the wait
// at once; the thread then ends every session in a final sweep.
class TIdHTTPSessionCleanerThread {
  public:
    explicit TIdHTTPSessionCleanerThread(TIdHTTPCustomSessionList& list);
    ~TIdHTTPSessionCleanerThread();
    TIdHTTPSessionCleanerThread(const TIdHTTPSessionCleanerThread&) = delete;
    TIdHTTPSessionCleanerThread& operator=(const TIdHTTPSessionCleanerThread&) = delete;

    // Tells the thread to stop and waits for its final sweeps.
    void Stop();

  private:
    void Run();

    TIdHTTPCustomSessionList& FList;
    TMutex FLock;
    std::condition_variable FWake;
    bool FStopRequested GUARDED_BY(FLock) = false;
    std::thread FThread;
};
