#include "server/request_record.h"

#include <algorithm>

#include "cgi/cgi_output.h"
#include "engine/cookies.h"
#include "engine/http_request_info.h"
#include "engine/http_response_info.h"
#include "engine/platform/stopwatch.h"
#include "engine/streams.h"
#include "engine/strings.h"

void TKeptText::Assign(std::string_view text, std::size_t bound) {
    const std::size_t kept = std::min(text.size(), bound);
    Text.assign(text.data(), kept);
    CutBytes = text.size() - kept;
}

void TKeptLines::Add(std::string_view line, std::size_t bound) {
    const std::size_t room = bound > KeptBytes ? bound - KeptBytes : 0;
    if (room == 0) {
        ++CutLines;
        CutBytes += line.size();
        return;
    }
    // A line that does not fit keeps its start, so a long value still shows what it was.
    const std::size_t kept = std::min(line.size(), room);
    Lines.emplace_back(line.substr(0, kept));
    KeptBytes += kept;
    CutBytes += line.size() - kept;
}

namespace {

// What the allocator adds to every block (its header and the rounding up to
// 16 bytes, taken at its most), the ring's own share of each record it holds,
// and the room a std::string holds without a block of its own. Rounded up, so
// that the count errs on the high side and the bound holds for the heap too.
constexpr std::size_t kBlockOverhead = 32;
constexpr std::size_t kRingEntryOverhead = 256;
constexpr std::size_t kInlineCapacity = 15;

std::size_t HeapOf(const std::string& text) {
    return text.capacity() > kInlineCapacity ? text.capacity() + 1 + kBlockOverhead : 0;
}

std::size_t HeapOf(const TKeptText& text) {
    return HeapOf(text.Text);
}

std::size_t HeapOf(const TKeptLines& lines) {
    std::size_t bytes = lines.Lines.capacity() == 0
                            ? 0
                            : lines.Lines.capacity() * sizeof(std::string) + kBlockOverhead;
    for (const std::string& line : lines.Lines) bytes += HeapOf(line);
    return bytes;
}

bool IsAuthorizationName(std::string_view name) {
    return SameText(name, "Authorization") || SameText(name, "Proxy-Authorization");
}

// "Basic dXNlcjpwdw==" becomes "Basic ********": the scheme helps reading a
// record, the rest is the secret.
std::string MaskedCredentials(std::string_view value) {
    const std::size_t start = value.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::string(kMaskedSecret);
    const std::size_t end = value.find_first_of(" \t", start);
    if (end == std::string_view::npos) return std::string(kMaskedSecret);
    std::string masked(value.substr(start, end - start));
    masked += ' ';
    masked += kMaskedSecret;
    return masked;
}

// The start of a body kept in a stream (a large one spooled to a file), read
// from its beginning, the stream's position put back as it was.
void KeepStreamStart(TKeptText& kept, TStream& stream, std::size_t bound) {
    const int64_t size = stream.Size();
    if (size <= 0) return;
    const int64_t position = stream.Position();
    struct TRestore {
        TStream& Stream;
        int64_t Position;
        ~TRestore() { Stream.SetPosition(Position); }
    } restore{stream, position};
    stream.SetPosition(0);
    std::string start(std::min<std::size_t>(static_cast<std::size_t>(size), bound), '\0');
    start.resize(stream.Read(start.data(), start.size()));
    kept.CutBytes = static_cast<uint64_t>(size) - start.size();
    kept.Text = std::move(start);
}

int64_t Since(int64_t start, int64_t instant) {
    return instant > start ? instant - start : 0;
}

}  // namespace

std::size_t TRequestRecord::MemoryUsage() const {
    // The record lives in a shared block with its control part.
    std::size_t bytes =
        sizeof(TRequestRecord) + 2 * sizeof(void*) + kBlockOverhead + kRingEntryOverhead;
    for (const std::string* text :
         {&ClientAddress, &Method, &Target, &Version, &Path, &CredentialUser, &File, &WebRoot,
          &RouteDetail, &RejectRule, &FailureMessage, &Reason, &Program.Path, &Program.StartReason})
        bytes += HeapOf(*text);
    bytes +=
        HeapOf(RequestHeaders) + HeapOf(RequestBody) + HeapOf(ResponseHeaders) + HeapOf(RouteSteps);
    bytes += HeapOf(Program.Environment) + HeapOf(Program.Input) + HeapOf(Program.HeaderBlock) +
             HeapOf(Program.Output) + HeapOf(Program.ErrorLines);
    return bytes;
}

namespace {

bool IsCredentialHeader(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    return IsAuthorizationName(name);
}

bool IsCredentialEntry(std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    return name == "PHP_AUTH_PW" || name == "HTTP_AUTHORIZATION" ||
           name == "HTTP_PROXY_AUTHORIZATION";
}

// Most lines carry no credentials and are copied once, straight into the record.
void AddHeaderLine(TKeptLines& lines, std::string_view line, std::size_t bound) {
    if (IsCredentialHeader(line))
        lines.Add(MaskedHeaderLine(line), bound);
    else
        lines.Add(line, bound);
}

void AddEnvironmentEntry(TKeptLines& lines, std::string_view entry, std::size_t bound) {
    if (IsCredentialEntry(entry))
        lines.Add(MaskedEnvironmentEntry(entry), bound);
    else
        lines.Add(entry, bound);
}

}  // namespace

std::string MaskedHeaderLine(std::string_view line) {
    if (!IsCredentialHeader(line)) return std::string(line);
    const std::size_t colon = line.find(':');
    return std::string(line.substr(0, colon)) + ": " + MaskedCredentials(line.substr(colon + 1));
}

std::string MaskedEnvironmentEntry(std::string_view entry) {
    if (!IsCredentialEntry(entry)) return std::string(entry);
    const std::size_t eq = entry.find('=');
    const std::string_view name = entry.substr(0, eq);
    if (name == "PHP_AUTH_PW") return std::string(name) + "=" + std::string(kMaskedSecret);
    return std::string(name) + "=" + MaskedCredentials(entry.substr(eq + 1));
}

TRequestRecordRing::TRequestRecordRing(std::size_t maxCount, std::size_t maxBytes)
    : FMaxCount(maxCount), FMaxBytes(maxBytes) {}

void TRequestRecordRing::Add(std::shared_ptr<TRequestRecord> record) {
    if (!record) return;
    const std::size_t bytes = record->MemoryUsage();
    TRecordPtr kept;
    std::vector<TRecordPtr> dropped;
    {
        std::lock_guard lock(FLock);
        record->Id = FNextId++;
        kept = std::move(record);
        FRecords.push_back(kept);
        FBytes += bytes;
        while (!FRecords.empty() && (FRecords.size() > FMaxCount || FBytes > FMaxBytes)) {
            FBytes -= FRecords.front()->MemoryUsage();
            // Freed after the lock is let go, so readers never wait on the allocator.
            dropped.push_back(std::move(FRecords.front()));
            FRecords.pop_front();
        }
    }
    if (OnAdded) OnAdded(kept);
}

std::vector<TRequestRecordRing::TRecordPtr> TRequestRecordRing::Records() const {
    std::lock_guard lock(FLock);
    return {FRecords.begin(), FRecords.end()};
}

std::vector<TRequestRecordRing::TRecordPtr> TRequestRecordRing::RecordsAfter(
    uint64_t afterId) const {
    std::lock_guard lock(FLock);
    // Ids count up along the ring, so the newer ones are a tail of it.
    auto first = std::partition_point(FRecords.begin(), FRecords.end(),
                                      [&](const TRecordPtr& r) { return r->Id <= afterId; });
    return {first, FRecords.end()};
}

TRequestRecordRing::TRecordPtr TRequestRecordRing::Find(uint64_t id) const {
    std::lock_guard lock(FLock);
    auto at = std::partition_point(FRecords.begin(), FRecords.end(),
                                   [&](const TRecordPtr& r) { return r->Id < id; });
    return at != FRecords.end() && (*at)->Id == id ? *at : nullptr;
}

std::size_t TRequestRecordRing::Count() const {
    std::lock_guard lock(FLock);
    return FRecords.size();
}

std::size_t TRequestRecordRing::MemoryUsage() const {
    std::lock_guard lock(FLock);
    return FBytes;
}

uint64_t TRequestRecordRing::OldestId() const {
    std::lock_guard lock(FLock);
    return FRecords.empty() ? 0 : FRecords.front()->Id;
}

namespace {

class TRecordingTrace final : public TServerRequestTrace {
  public:
    TRecordingTrace(TRequestRecordRing& ring, std::size_t bound, const TPhpFactsBoard* php)
        : FRing(ring),
          FBound(bound),
          FPhp(php),
          FRecord(std::make_shared<TRequestRecord>()),
          FStartUs(SteadyMicroseconds()) {
        FRecord->TimeUnixMs = UnixTimeMilliseconds();
    }

    ~TRecordingTrace() override {
        // A connection that closed before a request arrived leaves nothing to show.
        if (!FSeen) return;
        try {
            FRecord->DurationUs = Since(FStartUs, FEndUs != 0 ? FEndUs : SteadyMicroseconds());
            FRing.Add(std::move(FRecord));
        } catch (...) {
            // Out of memory while keeping a record: the request has been answered anyway.
        }
    }

    void RequestRead(const TIdHTTPRequestInfo& request, std::string_view target,
                     int remotePort) noexcept override {
        try {
            FSeen = true;
            TRequestRecord& r = *FRecord;
            r.ClientAddress = request.ClientAddress;
            r.ClientPort = remotePort;
            r.Method = request.RequestMethod;
            r.Target.assign(target.substr(0, FBound));
            r.Version = request.ProtocolVersion;
            r.Path.assign(request.RequestPath.substr(0, FBound));
            r.RequestHeaders.Lines.reserve(request.HeaderLines.Count());
            for (const std::string& line : request.HeaderLines.Lines())
                AddHeaderLine(r.RequestHeaders, line, FBound);
            // A large body waits in a file of its own, a handler's in its stream.
            if (!request.FormText.empty())
                r.RequestBody.Assign(request.FormText, FBound);
            else if (request.BodyFile)
                KeepStreamStart(r.RequestBody, *request.BodyFile, FBound);
            else if (request.BodyStream)
                KeepStreamStart(r.RequestBody, *request.BodyStream, FBound);
            r.HasCredentials = request.HasCredentials;
            r.CredentialUser.assign(request.CredentialUser.substr(0, FBound));
        } catch (...) {
        }
    }

    void Rejected(int status, std::string_view rule,
                  std::string_view requestLine) noexcept override {
        try {
            FSeen = true;
            TRequestRecord& r = *FRecord;
            r.Route = TRouteKind::BadRequest;
            r.Status = status;
            r.RejectRule.assign(rule.substr(0, FBound));
            if (r.Method.empty() && !requestLine.empty()) {
                // The request was not read whole: its line is all there is to show.
                const std::string_view line = requestLine.substr(0, FBound);
                const std::size_t first = line.find(' ');
                const std::size_t last = line.rfind(' ');
                r.Method.assign(line.substr(0, first));
                if (first != std::string_view::npos && last > first) {
                    r.Target.assign(line.substr(first + 1, last - first - 1));
                    r.Version.assign(line.substr(last + 1));
                }
            }
        } catch (...) {
        }
    }

    void RouteTaken(const TRequestRoute& route, std::string_view webRoot) noexcept override {
        try {
            TRequestRecord& r = *FRecord;
            r.Route = route.Kind;
            r.Note = route.Note;
            r.File.assign(route.Path.substr(0, FBound));
            // Only a denial is explained by the root; the rest need not carry it.
            if (route.Kind == TRouteKind::Denied) r.WebRoot.assign(webRoot.substr(0, FBound));
            r.RouteDetail.assign(route.Detail.substr(0, FBound));
            r.RouteSteps = TKeptLines();
            r.RouteSteps.Lines.reserve(route.Steps.size());
            for (const std::string& step : route.Steps) r.RouteSteps.Add(step, FBound);
        } catch (...) {
        }
    }

    void ProgramRan(const TIdProgramRun& run) noexcept override {
        try {
            TRequestRecord& r = *FRecord;
            TProgramRecord& p = r.Program;
            r.HasProgram = true;
            if (r.Route == TRouteKind::PHP && FPhp) r.Php = FPhp->Current();
            p = TProgramRecord();
            p.Path.assign(run.Program.substr(0, FBound));
            if (run.Environment) p.Environment.Lines.reserve(run.Environment->size());
            if (run.Environment)
                for (const std::string& entry : *run.Environment)
                    AddEnvironmentEntry(p.Environment, entry, FBound);
            p.Input.Assign(run.Input, FBound);
            p.End = run.End;
            p.ExitCode = run.ExitCode;
            p.Signal = run.Signal;
            p.StartError = run.StartError;
            p.StartReason.assign(run.StartReason.substr(0, FBound));
            p.TimeOutMs = run.TimeOutMs;
            if (run.Mail) p.Mail = *run.Mail;
            p.Debugged = run.Debugged;
            // Split where the runner splits it, the last line end left out.
            std::size_t bodyStart = 0;
            std::size_t end = FindCGIHeaderEnd(run.Output, bodyStart);
            p.HeaderFound = end != std::string_view::npos;
            if (p.HeaderFound) {
                if (end > 0 && run.Output[end - 1] == '\n') --end;
                if (end > 0 && run.Output[end - 1] == '\r') --end;
                p.HeaderBlock.Assign(run.Output.substr(0, end), FBound);
                p.Output.Assign(run.Output.substr(bodyStart), FBound);
            } else {
                p.Output.Assign(run.Output, FBound);
            }
            // A body the runner keeps in a file is counted, not read back.
            if (run.OutputBytes > run.Output.size())
                p.Output.CutBytes += run.OutputBytes - run.Output.size();
            if (run.ErrorLines)
                for (const std::string& line : *run.ErrorLines) p.ErrorLines.Add(line, FBound);
            p.StartUs = Since(FStartUs, run.StartUs);
            p.FirstByteUs = run.FirstByteUs != 0 ? Since(FStartUs, run.FirstByteUs) : -1;
            p.EndUs = Since(FStartUs, run.EndUs);
        } catch (...) {
        }
    }

    void HandlerFailed(std::string_view message) noexcept override {
        try {
            FRecord->FailureMessage.assign(message.substr(0, FBound));
        } catch (...) {
        }
    }

    void Answered(const TIdHTTPResponseInfo& response, int64_t bytesSent) noexcept override {
        try {
            FSeen = true;
            FEndUs = SteadyMicroseconds();
            TRequestRecord& r = *FRecord;
            r.Answered = response.HeaderSent;
            r.Status = response.StatusCode;
            r.Reason = response.ReasonText;
            r.ResponseHeaders = TKeptLines();
            if (response.HeaderSent) {
                r.ResponseHeaders.Lines.reserve(
                    response.HeaderLines.Count() +
                    static_cast<std::size_t>(response.CookieList.Count()));
                for (const std::string& line : response.HeaderLines.Lines())
                    AddHeaderLine(r.ResponseHeaders, line, FBound);
                for (int i = 0; i < response.CookieList.Count(); ++i)
                    r.ResponseHeaders.Add(
                        "Set-Cookie: " + response.CookieList.CookieAt(i)->ServerCookieText(),
                        FBound);
            }
            r.BytesSent = bytesSent;
        } catch (...) {
        }
    }

  private:
    TRequestRecordRing& FRing;
    const std::size_t FBound;
    const TPhpFactsBoard* FPhp;
    std::shared_ptr<TRequestRecord> FRecord;
    const int64_t FStartUs;
    int64_t FEndUs = 0;
    bool FSeen = false;
};

}  // namespace

std::unique_ptr<TIdRequestTrace> TRequestRecorder::BeginRequest() {
    return std::make_unique<TRecordingTrace>(FRing, FFieldBound, Php);
}

void TraceRoute(TIdRequestTrace* trace, const TRequestRoute& route, std::string_view webRoot) {
    if (auto* listening = dynamic_cast<TServerRequestTrace*>(trace))
        listening->RouteTaken(route, webRoot);
}

void TraceAuthenticationFailed(TIdRequestTrace* trace, const TIdHTTPRequestInfo& request) {
    auto* listening = dynamic_cast<TServerRequestTrace*>(trace);
    if (!listening) return;
    TRequestRoute route;
    route.Kind = TRouteKind::AuthenticationFailed;
    route.Note = request.HasCredentials ? TRouteNote::WrongCredentials : TRouteNote::NoCredentials;
    route.Steps.push_back(request.HasCredentials
                              ? "credentials do not match (AUTH_USER, AUTH_PASSWORD)"
                              : "no credentials sent (authentication required)");
    listening->RouteTaken(route, {});
}

const char* ProgramEndName(TIdProgramEnd end) {
    switch (end) {
        case TIdProgramEnd::Exited:
            return "exited";
        case TIdProgramEnd::Signalled:
            return "signal";
        case TIdProgramEnd::TimedOut:
            return "time-out";
        case TIdProgramEnd::NotStarted:
            return "could not start";
        case TIdProgramEnd::OutputLost:
            return "output lost";
    }
    return "";
}
