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
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/base/date_time.h"
#include "engine/text_list.h"

class TIdHTTPSession;
class TIdHTTPCustomSessionList;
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
    virtual ~TIdHTTPSession() = default;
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

  private:
    friend class TIdHTTPDefaultSessionList;
    // True for exactly one caller: the one that ends the session.
    bool ClaimEnd() { return !FEnded.exchange(true); }

    std::atomic<bool> FEnded{false};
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
    std::recursive_mutex& ListLock() { return FListLock; }

  private:
    std::recursive_mutex FListLock;
};

// The list the server uses: one ordered list of sessions under one lock.
// Lookups go through an index by lower-cased identifier, so their cost does
// not grow with the number of open sessions; sweeps walk the whole list.
class TIdHTTPDefaultSessionList : public TIdHTTPCustomSessionList {
  public:
    TIdHTTPDefaultSessionList();
    // Ends every remaining session; an end handler's failure is dropped here.
    ~TIdHTTPDefaultSessionList() override;

    void DetachSession(TIdHTTPSession& session) override;
    // Ends every session, newest first, with the list's lock held.
    void EndAllSessions() override;
    // Ends the expired sessions (or all), newest first. Ending all holds the
    // lock throughout; the expiry sweep lets go of it after every few hundred
    // sessions, so that with many sessions open requests do not wait for the
    // whole walk. Sessions started during the walk are not looked at.
    void SweepSessions(bool endAll) override;
    // A new session whose identifier no session of that address holds.
    TIdHTTPSessionPtr StartUniqueSession(const std::string& remoteAddress) override;
    // Makes the session and raises OnSessionStart outside the lock, then
    // appends it. A start handler that raises abandons the session: its end
    // event fires and it never enters the list.
    TIdHTTPSessionPtr StartSession(const std::string& remoteAddress,
                                   const std::string& identifier) override;
    // The first listed session with that identifier (without regard to case)
    // and, when the address is not empty, that owner address; refreshes its
    // LastUsed.
    TIdHTTPSessionPtr FindSession(const std::string& identifier,
                                  const std::string& remoteAddress) override;
    // Appends a session made elsewhere; the list becomes its owner. A session
    // already listed is not added twice.
    void AddSession(const TIdHTTPSessionPtr& session) override;

    std::size_t Count();
    // The listed sessions in list order.
    std::vector<TIdHTTPSessionPtr> Sessions();

  private:
    using TPosition = std::list<TIdHTTPSessionPtr>::iterator;

    void Append(const TIdHTTPSessionPtr& session);
    void Remove(TPosition position);
    // Ends a listed session: its end event unless its end already began
    // elsewhere, then it leaves the list. The lock is held.
    void EndListed(const TIdHTTPSessionPtr& session);

    std::list<TIdHTTPSessionPtr> FSessions;
    // The next session the expiry sweep looks at (end() when none); moved on
    // by Remove when that session leaves the list between two steps.
    TPosition FSweepNext = FSessions.end();
    bool FSweeping = false;
    std::unordered_map<std::string, std::vector<TPosition>> FByKey;
    std::unordered_map<const TIdHTTPSession*, TPosition> FPositions;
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
    std::mutex FLock;
    std::condition_variable FWake;
    bool FStopRequested = false;
    std::thread FThread;
};
