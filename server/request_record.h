#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cgi/php_facts.h"
#include "engine/request_trace.h"
#include "server/request_route.h"
#include "server/server_limits.h"

class TIdHTTPRequestInfo;

// A text kept up to a bound; the bytes beyond it are counted, not kept.
struct TKeptText {
    std::string Text;
    uint64_t CutBytes = 0;

    void Assign(std::string_view text, std::size_t bound);
    uint64_t TotalBytes() const { return Text.size() + CutBytes; }
};

// Lines kept while their bytes together stay within a bound; the lines beyond
// it are counted with their bytes.
struct TKeptLines {
    std::vector<std::string> Lines;
    std::size_t KeptBytes = 0;
    uint64_t CutLines = 0;
    uint64_t CutBytes = 0;

    void Add(std::string_view line, std::size_t bound);
};

// What a CGI child was given and gave back.
struct TProgramRecord {
    std::string Path;
    TKeptLines Environment;  // credentials masked
    TKeptText Input;
    TIdProgramEnd End = TIdProgramEnd::Exited;
    int ExitCode = 0;
    int Signal = 0;
    int StartError = 0;
    std::string StartReason;
    int TimeOutMs = 0;
    bool HeaderFound = false;
    TKeptText HeaderBlock;  // up to and without the CR LF CR LF
    // Standard output after the header block, or all of it when there was none.
    TKeptText Output;
    TKeptLines ErrorLines;
    // Microseconds from the request's start; FirstByteUs is -1 when the child
    // wrote nothing.
    int64_t StartUs = 0;
    int64_t FirstByteUs = -1;
    int64_t EndUs = 0;
    // The caught messages the run sent, by their file names in the mail folder.
    std::vector<std::string> Mail;
    // Run with the debugger, on a request's trigger.
    bool Debugged = false;
};

// One request as the server handled it. Made on the request's thread and,
// once in the ring, never changed again.
struct TRequestRecord {
    uint64_t Id = 0;  // given by the ring, counting up from 1
    int64_t TimeUnixMs = 0;
    std::string ClientAddress;
    int ClientPort = 0;
    std::string Method;
    std::string Target;
    std::string Version;
    // The decoded path the dispatcher saw (the target without its query).
    std::string Path;
    TKeptLines RequestHeaders;  // credentials masked
    TKeptText RequestBody;
    bool HasCredentials = false;
    // The user name sent, for telling wrong credentials apart; never the password.
    std::string CredentialUser;

    // The route's decision, as it made it (see TRequestRoute).
    TRouteKind Route = TRouteKind::None;
    TRouteNote Note = TRouteNote::None;
    std::string File;
    std::string WebRoot;  // kept for a denial, which the root explains
    std::string RouteDetail;
    TKeptLines RouteSteps;
    std::string RejectRule;
    std::string FailureMessage;

    bool Answered = false;
    int Status = 0;
    std::string Reason;
    TKeptLines ResponseHeaders;  // credentials masked
    int64_t BytesSent = 0;
    int64_t DurationUs = 0;

    bool HasProgram = false;
    TProgramRecord Program;
    // Which PHP ran the request, as it was known when it ran; null when no PHP ran.
    std::shared_ptr<const TPhpFacts> Php;

    // The bytes this record takes on the heap, itself included.
    std::size_t MemoryUsage() const;
};

// Masks the secret part of credentials in a header line ("Name: value") or
// an environment entry ("NAME=value"): the Authorization headers keep their
// scheme, PHP_AUTH_PW keeps nothing. Other lines come back unchanged.
std::string MaskedHeaderLine(std::string_view line);
std::string MaskedEnvironmentEntry(std::string_view entry);
inline constexpr std::string_view kMaskedSecret = "********";

// The last requests, oldest first, within a count and a memory bound: a new
// record drops the oldest ones until both hold. Any thread may add and read.
class TRequestRecordRing {
  public:
    using TRecordPtr = std::shared_ptr<const TRequestRecord>;

    explicit TRequestRecordRing(std::size_t maxCount = limits::RequestRecordCount,
                                std::size_t maxBytes = limits::RequestRecordBytes);

    // Gives the record its Id and keeps it. OnAdded, when set, hears of it
    // afterwards on the adding thread, outside the ring's lock.
    void Add(std::shared_ptr<TRequestRecord> record);

    // Set while no request is recorded (before the server starts).
    std::function<void(const TRecordPtr&)> OnAdded;

    std::vector<TRecordPtr> Records() const;
    // The records with an Id above afterId, oldest first.
    std::vector<TRecordPtr> RecordsAfter(uint64_t afterId) const;
    TRecordPtr Find(uint64_t id) const;
    std::size_t Count() const;
    std::size_t MemoryUsage() const;
    // The Id of the oldest record still kept, 0 when there is none; a viewer
    // drops what is older.
    uint64_t OldestId() const;

  private:
    const std::size_t FMaxCount;
    const std::size_t FMaxBytes;

    // Guards the fields below.
    mutable std::mutex FLock;
    std::deque<TRecordPtr> FRecords;
    std::size_t FBytes = 0;
    uint64_t FNextId = 1;
};

// The tracer the server is given: every request it traces ends up as one
// record in the ring. Recording copies only bounded parts of what a request
// carries, so its cost stays small beside the request's own.
class TRequestRecorder : public TIdRequestTracer {
  public:
    explicit TRequestRecorder(TRequestRecordRing& ring,
                              std::size_t fieldBound = limits::RequestRecordFieldBytes)
        : FRing(ring), FFieldBound(fieldBound) {}

    std::unique_ptr<TIdRequestTrace> BeginRequest() override;

    // Names the PHP of each PHP request; set while the server is stopped.
    const TPhpFactsBoard* Php = nullptr;

  private:
    TRequestRecordRing& FRing;
    const std::size_t FFieldBound;
};

// The texts for program ends, as the window and the JSON lines show them.
const char* ProgramEndName(TIdProgramEnd end);

// The recorder's traces also hear the server's own decision about a request,
// which the engine below knows nothing of.
class TServerRequestTrace : public TIdRequestTrace {
  public:
    virtual void RouteTaken(const TRequestRoute& route, std::string_view webRoot) noexcept = 0;
};

// Hands the route the dispatcher took, as the route decided it, to the trace
// when it is one that listens for routes; nothing is looked up again.
void TraceRoute(TIdRequestTrace* trace, const TRequestRoute& route, std::string_view webRoot);
// The same for a request whose credentials were missing or wrong.
void TraceAuthenticationFailed(TIdRequestTrace* trace, const TIdHTTPRequestInfo& request);
