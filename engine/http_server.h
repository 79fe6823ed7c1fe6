#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/file_condition.h"
#include "engine/http_request_info.h"
#include "engine/http_response_info.h"
#include "engine/http_session.h"
#include "engine/mime_table.h"
#include "engine/request_reader.h"
#include "engine/request_trace.h"
#include "engine/spool_budget.h"
#include "engine/streams.h"
#include "engine/tcp_server.h"

class TIdAnswerWriter;
class TIdHTTPSession;

using TIdHTTPGetEvent =
    std::function<void(TIdPeerThread&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo&)>;
using TIdHTTPOtherEvent = std::function<void(TIdPeerThread&, const std::string& command,
                                             const std::string& data, const std::string& version)>;
// A request the server answered itself (status and cause) instead of serving it.
using TIdHTTPRejectedEvent = std::function<void(TIdPeerThread&, const std::string& requestLine,
                                                int32_t status, const std::string& cause)>;
// An answer given up midway because its client took it too slowly; cause
// reads after "Answer to ADDR " ("read slower than ...").
using TIdHTTPAnswerDroppedEvent = std::function<void(TIdPeerThread&, const std::string& cause)>;
// Whether the body of a request read up to its header is worth reading.
using TIdHTTPBodyWantedEvent =
    std::function<bool(TIdPeerThread&, const TIdHTTPRequestInfo& request)>;
// Whether a method other than GET, HEAD and POST goes on to the handler.
using TIdHTTPMethodWantedEvent =
    std::function<bool(TIdPeerThread&, const TIdHTTPRequestInfo& request)>;
using TOnCreatePostStream =
    std::function<void(TIdPeerThread&, std::unique_ptr<TStream>& postStream)>;

// Whether the client wants its connection kept after this request: HTTP/1.1
// (and later 1.x) unless its Connection line names "close", HTTP/1.0 only
// when it names "keep-alive".
bool ClientKeepsConnection(const std::string& version, const std::string& connection);

// The request's lines that decide a file answer.
TIdFileConditions FileConditionsOf(const TIdHTTPRequestInfo& request);

// The HTTP server: every connection runs the command loop on its own thread,
// reading requests into records, calling OnCommandGet and sending what the
// handler left in the response.
class TIdCustomHTTPServer : public TIdTCPServer {
  public:
    TIdCustomHTTPServer();
    ~TIdCustomHTTPServer() override;

    bool AutoStartSession = false;
    // Connections stay open between requests: HTTP/1.1 ones unless a side
    // says "close", HTTP/1.0 ones when the client asks for keep-alive; each
    // answer on them is framed by its Content-Length. An idle one closes
    // after KeepAliveIdleTimeOut, and every one after KeepAliveMaxRequests
    // answers, when a refusal or an unread body ends it, or when the
    // connection cap is reached (so a waiting client gets the place).
    bool KeepAlive = false;
    int KeepAliveIdleTimeOut = limits::KeepAliveIdleTimeOutMs;
    int KeepAliveMaxRequests = limits::KeepAliveMaxRequests;
    bool ParseParams = true;
    std::string ServerSoftware;
    int32_t SessionTimeOut = 0;  // milliseconds

    bool SessionState() const { return FSessionState; }
    // Fails with EIdHTTPCannotSwitchSessionStateWhenActive while active.
    void SetSessionState(bool value);

    // Copied to the session list at activation.
    TOnSessionStartEvent OnSessionStart;
    TOnSessionEndEvent OnSessionEnd;
    TOnCreateSession OnCreateSession;
    TIdHTTPInvalidSessionEvent OnInvalidSession;

    // The open sessions; made with the server and freed with it.
    TIdHTTPDefaultSessionList& SessionRegistry() { return *FSessionRegistry; }

    // A new session for the request's address (or one from OnCreateSession)
    // with its cookie queued in the response; none while sessions are off.
    std::shared_ptr<TIdHTTPSession> BeginClientSession(TIdPeerThread& thread,
                                                       TIdHTTPResponseInfo& response,
                                                       TIdHTTPRequestInfo& request);
    // Ends the session of that identifier, whatever its address, on the
    // calling thread; false when there is none.
    bool CloseSession(const std::string& identifier);

    // Traces every request when set (while stopped); the server never reads it
    // under a lock, so it stays as it is while the server runs.
    std::shared_ptr<TIdRequestTracer> RequestTracer;

    TIdHTTPOtherEvent OnCommandOther;
    // Methods other than GET, HEAD and POST go on to OnCommandGet after
    // OnCommandOther, their body read as any other's, a method that is not a
    // token refused with 400; off, they are refused with 501. Set while stopped.
    bool OtherMethodsToHandler = false;
    // With OtherMethodsToHandler, asked once the header of such a request is
    // read (the Host may choose what serves it); false: refused with the 501
    // it would get with OtherMethodsToHandler off. A header that fails before
    // it is asked is judged as a request without a Host. Unassigned: every
    // such method goes on. Set while stopped.
    TIdHTTPMethodWantedEvent OnOtherMethodWanted;
    TOnCreatePostStream OnCreatePostStream;
    TIdHTTPGetEvent OnCommandGet;
    // Raised once the answer to a request the server refused itself (a
    // malformed request, an unknown method or coding, a missing length, a
    // time-out) has gone out, before the drain and the close.
    TIdHTTPRejectedEvent OnCommandRejected;
    // Raised once an answer's client fell below AnswerMinimumRate and the
    // connection was closed: nothing more of it can be sent.
    TIdHTTPAnswerDroppedEvent OnAnswerDropped;

    // Asked once a request's header is read; false (a request that will be
    // refused whatever its body says, such as failing credentials): the body
    // is not read or kept, the handler runs without it, and the connection
    // closes after the answer. Unassigned: every body is read.
    TIdHTTPBodyWantedEvent OnBodyWanted;

    // The drain after an answer sent before the request was read whole.
    std::size_t DrainBytes = limits::DrainMaxBytes;
    int DrainTimeMs = limits::DrainTimeMs;
    // Milliseconds from the accept (or the previous answer) to the end of
    // the header block, and the longest pause inside a body; past either the
    // answer is 408 and the connection closes. 0: no limit.
    int HeaderTimeOut = limits::HeaderTimeOutMs;
    int BodyIdleTimeOut = limits::BodyIdleTimeOutMs;
    // Rate floors (TIdRateFloor) under a request body's arrival and under the
    // client's taking of each answer, 0 for none; the window and the grace
    // are both sides'.
    int64_t BodyMinimumRate = limits::MinimumRateBytesPerSecond;
    int64_t AnswerMinimumRate = limits::MinimumRateBytesPerSecond;
    int MinimumRateWindowMs = limits::MinimumRateWindowMs;
    int MinimumRateGraceMs = limits::MinimumRateGraceMs;
    // Bodies up to BodyMemoryBound are held in memory, larger ones in an
    // unlinked temporary file; past MaxBodySize the answer is 413.
    int64_t BodyMemoryBound = limits::BodyMemoryBound;
    int64_t MaxBodySize = limits::MaxBodySize;
    // What the server's spooled bodies and the CGI output spooled for it
    // (the runner is handed SpoolBudget()) hold on disk together; 0: the
    // default, worked out at each activation from the temporary folder's
    // free space (limits::SpoolBoundFor). Set while stopped.
    uint64_t SpoolBound = 0;
    // Made with the server; its bound is set at activation.
    const std::shared_ptr<TIdSpoolBudget>& SpoolBudget() const { return FSpoolBudget; }

    void SetActive(bool value) override;

    // Filled once in the constructor and read-only afterwards, so connection
    // threads look types up in it without a lock.
    TIdMimeTable& ServerMimeTable() { return *FServerMimeTable; }

    // Makes the file the response's body: the type from ServerMimeTable when
    // the record's ContentType is empty, the length from the file, which stays
    // open until the answer writer has sent it (through the transport, never
    // read into memory here). Returns the length. A file that cannot be opened
    // fails here, before anything is sent. With the request's conditions the
    // answer is the one they decide (a part of the file, 304, 416) and carries
    // the file's validators.
    virtual int64_t StreamFile(TIdPeerThread& thread, TIdHTTPResponseInfo& response,
                               const std::string& path,
                               const TIdFileConditions* conditions = nullptr);

  protected:
    bool RunConnection(TIdPeerThread& thread) override;

    virtual void HandleCommandOther(TIdPeerThread& thread, const std::string& command,
                                    const std::string& data, const std::string& version);
    virtual void HandleCommandGet(TIdPeerThread& thread, TIdHTTPRequestInfo& request,
                                  TIdHTTPResponseInfo& response);
    virtual void MakeBodyStream(TIdPeerThread& thread, std::unique_ptr<TStream>& postStream);
    // Raises OnCreateSession; the session is none unless its handler made one.
    virtual void HandleCreateSession(TIdPeerThread& thread,
                                     std::shared_ptr<TIdHTTPSession>& session);
    virtual void HandleInvalidSession(TIdPeerThread& thread, TIdHTTPRequestInfo& request,
                                      TIdHTTPResponseInfo& response, bool& continueProcessing,
                                      const std::string& invalidSessionID);

    // Where the cookie and session machinery joins the loop. The defaults keep
    // no cookies and no sessions.
    //   ParseRequestCookies: fills the request's cookie collection from its
    //     Cookie header lines.
    //   FindSessionByCookie: sets continueProcessing (true unless an invalid
    //     session stops the request) and both records' ActiveSession.
    //   ActivateSessions / DeactivateSessions: run before the listeners start
    //     and before they stop (the session list, its timeout and its cleaner).
    virtual void ParseRequestCookies(TIdHTTPRequestInfo& request);
    virtual std::shared_ptr<TIdHTTPSession> FindSessionByCookie(TIdPeerThread& thread,
                                                                TIdHTTPRequestInfo& request,
                                                                TIdHTTPResponseInfo& response,
                                                                bool& continueProcessing);
    virtual void ActivateSessions();
    virtual void DeactivateSessions();

  private:
    // One request (first: the connection's first); true when the
    // connection is to close after it.
    bool ServeRequest(TIdPeerThread& thread, TIdAnswerWriter& writer, int served);
    // The response record for a request read whole: its session, the
    // handler, then the answer it filled, written. True when the connection closes.
    bool Respond(TIdPeerThread& thread, TIdAnswerWriter& writer, TIdHTTPRequestInfo& request,
                 int served);
    // The small error page for a refused request, the drain (when asked), the close.
    void AnswerRejected(TIdPeerThread& thread, TIdAnswerWriter& writer, const TIdRequestHead& head,
                        const EIdHTTPRequestRejected& rejection, bool drain,
                        std::unique_ptr<TIdRequestTrace> trace);

    bool FSessionState = false;
    std::shared_ptr<TIdSpoolBudget> FSpoolBudget = std::make_shared<TIdSpoolBudget>();
    std::unique_ptr<TIdMimeTable> FServerMimeTable;
    // The cleaner sweeps the registry, so it is declared after it and goes first.
    std::unique_ptr<TIdHTTPDefaultSessionList> FSessionRegistry;
    std::unique_ptr<TIdHTTPSessionCleanerThread> FSessionCleaner;
};

// A server whose class overrides any of the virtual operations stops itself
// in its own destructor, as this one does, so that no connection thread calls
// into a part already torn down.
class TIdHTTPServer : public TIdCustomHTTPServer {
  public:
    TIdHTTPServer() = default;
    ~TIdHTTPServer() override { StopForDestruction(); }
};
