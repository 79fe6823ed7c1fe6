#include "engine/http_server.h"

#include <cerrno>

#include "engine/answer_writer.h"
#include "engine/base/exceptions.h"
#include "engine/platform/clock.h"
#include "engine/platform/file_system.h"
#include "engine/strings.h"
#include "engine/text_utils.h"
#include "engine/transport.h"

namespace {

using TStage = TIdTCPServerConnection::TStage;

// A peer that went away mid-request; the loop ends without a word.
bool IsPeerGone(const EIdSocketError& e) {
    return e.LastError == ECONNRESET || e.LastError == EPIPE;
}

// A handler that failed after it had filled part of its answer: nothing has
// been sent yet, so the answer becomes the 500 page. A file or spooled body
// it had set goes, and the length that described it.
void FailAnswer(TIdHTTPResponseInfo& response) {
    if (response.FileBody() || response.ReplyStream) response.SetContentLength(-1);
    response.DropBody();
    response.AfterWrite = nullptr;
    response.SetStatus(500);
}

// A method is a token: letters, digits and the marks RFC 9110 allows.
bool IsToken(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        const bool alnum =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

}  // namespace

TIdCustomHTTPServer::TIdCustomHTTPServer()
    : FServerMimeTable(std::make_unique<TIdMimeTable>(true)),
      FSessionRegistry(std::make_unique<TIdHTTPDefaultSessionList>()) {
    DefaultPort = limits::DefaultHttpPort;
}

TIdCustomHTTPServer::~TIdCustomHTTPServer() {
    StopForDestruction();
}

void TIdCustomHTTPServer::SetSessionState(bool value) {
    if (Active()) throw EIdHTTPCannotSwitchSessionStateWhenActive();
    FSessionState = value;
}

void TIdCustomHTTPServer::SetActive(bool value) {
    if (value == Active()) return;
    if (value) {
        FSpoolBudget->SetBound(SpoolBound > 0 ? SpoolBound : DefaultSpoolBound());
        ActivateSessions();
        try {
            TIdTCPServer::SetActive(true);
        } catch (...) {
            // A server that could not listen keeps no session machinery running.
            DeactivateSessions();
            throw;
        }
    } else {
        try {
            DeactivateSessions();
        } catch (...) {
            // A session end handler that raised still leaves the server stopped.
            TIdTCPServer::SetActive(false);
            throw;
        }
        TIdTCPServer::SetActive(false);
    }
}

// ParseRequestCookies, FindSessionByCookie and the session steps of
// activation live with the rest of the session handling.

void TIdCustomHTTPServer::HandleCommandOther(TIdPeerThread& thread, const std::string& command,
                                             const std::string& data, const std::string& version) {
    if (OnCommandOther) OnCommandOther(thread, command, data, version);
}

void TIdCustomHTTPServer::HandleCommandGet(TIdPeerThread& thread, TIdHTTPRequestInfo& request,
                                           TIdHTTPResponseInfo& response) {
    if (OnCommandGet) OnCommandGet(thread, request, response);
}

void TIdCustomHTTPServer::MakeBodyStream(TIdPeerThread& thread,
                                         std::unique_ptr<TStream>& postStream) {
    if (OnCreatePostStream) OnCreatePostStream(thread, postStream);
}

bool ClientKeepsConnection(const std::string& version, const std::string& connection) {
    bool close = false, keepAlive = false;
    std::string_view rest(connection);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string token = Trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        close = close || SameText(token, "close");
        keepAlive = keepAlive || SameText(token, "keep-alive");
    }
    if (close) return false;
    if (version.size() == 8 && version.rfind("HTTP/1.", 0) == 0 && version[7] >= '1' &&
        version[7] <= '9')
        return true;
    return version == "HTTP/1.0" && keepAlive;
}

TIdFileConditions FileConditionsOf(const TIdHTTPRequestInfo& request) {
    TIdFileConditions conditions;
    conditions.Method = request.RequestMethod;
    conditions.Range = request.HeaderLines.ValueOf("Range");
    conditions.IfRange = request.HeaderLines.ValueOf("If-Range");
    conditions.IfNoneMatch = request.HeaderLines.ValueOf("If-None-Match");
    conditions.IfModifiedSince = request.HeaderLines.ValueOf("If-Modified-Since");
    return conditions;
}

int64_t TIdCustomHTTPServer::StreamFile(TIdPeerThread&, TIdHTTPResponseInfo& response,
                                        const std::string& path,
                                        const TIdFileConditions* conditions) {
    if (response.ContentType.empty()) response.ContentType = FServerMimeTable->TypeForFile(path);
    // One open gives the announced length, the validators and the bytes
    // sent, so a file that changes meanwhile cannot contradict them.
    auto file = std::make_unique<TReadFile>(path);
    int64_t offset = 0, size = file->Size();
    if (conditions) {
        const TIdFileDecision decision =
            DecideFileAnswer({file->Size(), file->Inode(), file->ModifiedNs()}, *conditions,
                             platform::RealTimeNanoseconds());
        if (decision.Status != 200) response.SetStatus(decision.Status);
        offset = decision.Offset;
        size = decision.Length;
        for (const auto& [name, value] : decision.Lines)
            response.TrailingHeaderLines.push_back(name + ": " + value);
        // Not modified has no body, so it announces no length either.
        if (decision.Status == 304) return 0;
    }
    response.SetContentLength(size);
    response.SetFileBody(std::move(file), offset, size);
    return size;
}

bool TIdCustomHTTPServer::RunConnection(TIdPeerThread& thread) {
    TIdTCPServerConnection& connection = thread.Connection();
    TIdAnswerWriter writer(connection.Transport());
    writer.MinimumRate = AnswerMinimumRate;
    writer.MinimumRateWindowMs = MinimumRateWindowMs;
    writer.MinimumRateGraceMs = MinimumRateGraceMs;
    writer.CountTakenInto(&connection.StageByteCount());
    // From the accept on, the first request counts as arriving (a TLS
    // handshake with it).
    connection.EnterStage(TStage::Reading, BodyMinimumRate, connection.AcceptedAt());
    try {
        // A transport that talks first (a TLS handshake) does it within the
        // first request's header time.
        connection.Transport().Begin(HeaderTimeOut > 0 ? connection.AcceptedAt() + HeaderTimeOut
                                                       : 0);
        // Without KeepAlive every answer closes, so one request is served.
        for (int served = 0; !ServeRequest(thread, writer, served); ++served) {
        }
    } catch (const EIdSocketError& e) {
        if (!IsPeerGone(e)) {
            connection.DropConnection();
            throw;
        }
    } catch (const EIdClosedSocket&) {
        connection.DropConnection();
    } catch (const EIdWriteTimeout&) {
        // Part of an answer is out and the rest cannot follow: the client
        // can only be told by the close. A reset, so that the system does not
        // keep the unsent part (megabytes per connection) for a client that
        // takes nothing.
        connection.Transport().Reset();
        if (OnAnswerDropped)
            OnAnswerDropped(thread, "read slower than " + writer.SendFloor().Describe());
        return true;
    } catch (...) {
        connection.DropConnection();
        throw;
    }
    // An answer cut to let a new connection in says so once for its episode.
    if (connection.ClosedToMakeRoomWhileSending() && connection.ClosedToMakeRoomAndTold() &&
        OnAnswerDropped)
        OnAnswerDropped(thread, "read slower than " + std::to_string(AnswerMinimumRate) +
                                    " bytes/s, " + limits::ClosedToMakeRoomText);
    connection.CloseAfterAnswer(DrainBytes, DrainTimeMs);
    return true;
}

bool TIdCustomHTTPServer::ServeRequest(TIdPeerThread& thread, TIdAnswerWriter& writer, int served) {
    TIdTCPServerConnection& connection = thread.Connection();
    const bool first = served == 0;
    if (!first && KeepAlive) {
        // A kept connection waits a while for its next request; its header
        // time starts with that request's first byte. One that stays silent,
        // or that the client closes, just ends.
        connection.ClearDeadlines();
        if (KeepAliveIdleTimeOut > 0)
            connection.SetReadDeadline(platform::MonotonicMilliseconds() + KeepAliveIdleTimeOut);
        // Meanwhile it is idle: a new connection of the same client at its
        // cap, or any new one while the server is full, may close it to
        // take its place.
        connection.EnterStage(TStage::Idle);
        if (!EnterIdle(thread)) return true;
        bool next = false;
        try {
            next = connection.Reader().WaitForInput();
        } catch (const EIdReadTimeout&) {
        } catch (...) {
            LeaveIdle(thread);
            throw;
        }
        if (!LeaveIdle(thread) || !next) return true;
        connection.EnterStage(TStage::Reading, BodyMinimumRate);
    }
    std::unique_ptr<TIdRequestTrace> trace =
        RequestTracer ? RequestTracer->BeginRequest() : nullptr;
    TIdRequestReader reader(connection.Reader());
    reader.ParseParams = ParseParams;
    reader.BodyMemoryBound = BodyMemoryBound;
    reader.MaxBodySize = MaxBodySize;
    reader.SpoolBudget = FSpoolBudget;
    reader.BodyIdleTimeOut = BodyIdleTimeOut;
    reader.BodyMinimumRate = BodyMinimumRate;
    reader.MinimumRateWindowMs = MinimumRateWindowMs;
    reader.MinimumRateGraceMs = MinimumRateGraceMs;
    reader.MakeBodyStream = [&](std::unique_ptr<TStream>& stream) {
        MakeBodyStream(thread, stream);
    };
    reader.SendContinue = [&] { writer.WriteInterim("HTTP/1.1 100 Continue\r\n\r\n"); };
    if (OnBodyWanted)
        reader.BodyWanted = [&](const TIdHTTPRequestInfo& request) {
            return OnBodyWanted(thread, request);
        };

    // The first request's time runs from the accept, a later one's from its
    // first byte (or, without KeepAlive, from the end of the answer before it).
    connection.ClearDeadlines();
    if (HeaderTimeOut > 0)
        connection.SetReadDeadline(
            (first ? connection.AcceptedAt() : platform::MonotonicMilliseconds()) + HeaderTimeOut);
    const uint64_t receivedBefore = connection.Reader().Received() - connection.Reader().Buffered();

    TIdRequestHead head;
    TIdHTTPRequestInfo request;
    // Set while another method waits for OnOtherMethodWanted to judge its header.
    bool methodToJudge = false;
    // The refusal the method earns by itself, or none when it goes on.
    const auto judgeMethod = [&](const TIdHTTPRequestInfo& read) {
        methodToJudge = false;
        if (!OnOtherMethodWanted(thread, read))
            throw EIdHTTPRequestRejected(501, "Method not implemented.");
        if (!IsToken(head.Method)) throw EIdHTTPRequestRejected(400, "Method is not a token.");
    };
    // A header that failed before the method was judged: the method's own
    // refusal comes first, as it would have without the wait.
    const auto methodRefusalFirst = [&]() {
        if (methodToJudge) judgeMethod(TIdHTTPRequestInfo());
    };
    try {
        reader.ReadRequestHead(head);
        if ((head.Method != "GET" && head.Method != "POST" && head.Method != "HEAD") ||
            !OnCommandGet) {
            HandleCommandOther(thread, head.Method, head.Target, head.Version);
            if (!OtherMethodsToHandler || !OnCommandGet)
                throw EIdHTTPRequestRejected(501, "Method not implemented.");
            if (OnOtherMethodWanted) {
                methodToJudge = true;
                reader.HeaderRead = [&](const TIdHTTPRequestInfo& read) { judgeMethod(read); };
            } else if (!IsToken(head.Method)) {
                throw EIdHTTPRequestRejected(400, "Method is not a token.");
            }
        }
        request.ClientAddress = connection.PeerBinding().RemoteAddress;
        reader.ReadRequest(head, request);
    } catch (const EIdHTTPRequestRejected& rejection) {
        try {
            methodRefusalFirst();
        } catch (const EIdHTTPRequestRejected& first) {
            AnswerRejected(thread, writer, head, first, true, std::move(trace));
            return true;
        }
        AnswerRejected(thread, writer, head, rejection, true, std::move(trace));
        return true;
    } catch (const EIdReadTimeout& timeOut) {
        try {
            methodRefusalFirst();
        } catch (const EIdHTTPRequestRejected& first) {
            AnswerRejected(thread, writer, head, first, true, std::move(trace));
            return true;
        }
        // A kept-alive connection that stays silent after its answer just ends.
        const bool silent =
            !first &&
            connection.Reader().Received() - connection.Reader().Buffered() == receivedBefore;
        if (silent) return true;
        // The body's own time-out names itself; any other is the header's.
        const bool inBody = std::string(timeOut.what()) != EIdReadTimeout().what();
        std::string cause =
            inBody ? timeOut.what()
                   : "Request header not complete within " + std::to_string(HeaderTimeOut) + " ms.";
        if (!inBody && connection.ClosedToMakeRoom())
            cause = "Request header slower than " + std::to_string(BodyMinimumRate) + " bytes/s, " +
                    std::string(limits::ClosedToMakeRoomText) + ".";
        AnswerRejected(thread, writer, head, EIdHTTPRequestRejected(408, cause), false,
                       std::move(trace));
        return true;
    }
    connection.ClearDeadlines();
    connection.EnterStage(TStage::Handling);
    ParseRequestCookies(request);
    if (trace) {
        trace->RequestRead(request, head.Target, connection.PeerBinding().RemotePort);
        request.Trace = trace.get();
    }
    return Respond(thread, writer, request, served);
}

void TIdCustomHTTPServer::AnswerRejected(TIdPeerThread& thread, TIdAnswerWriter& writer,
                                         const TIdRequestHead& head,
                                         const EIdHTTPRequestRejected& rejection, bool drain,
                                         std::unique_ptr<TIdRequestTrace> trace) {
    TIdTCPServerConnection& connection = thread.Connection();
    connection.ClearDeadlines();
    if (trace) trace->Rejected(rejection.StatusCode, rejection.what(), head.RequestLine);
    {
        TIdHTTPResponseInfo response;
        response.SetStatus(rejection.StatusCode);
        response.SetCloseAfterReply(true);
        if (!Trim(ServerSoftware).empty()) response.Server = ServerSoftware;
        response.HeaderOnly = head.Method == "HEAD";
        response.BodyText = "<html><head><title>Error</title></head><body><h1>" +
                            response.ReasonText + "</h1>" +
                            (rejection.Shown ? "<p>" + HtmlEscape(rejection.what()) + "</p>" : "") +
                            "</body></html>";
        const int64_t sentBefore = writer.BytesSent();
        connection.EnterStage(TStage::Sending, AnswerMinimumRate);
        writer.Write(response);
        if (trace) trace->Answered(response, writer.BytesSent() - sentBefore);
    }
    // Told before the drain, which may take its time, so the line stands
    // where the request did. Of the connections closed to make room while
    // the server was full only the first of its episode is told on its own.
    if (OnCommandRejected &&
        (!connection.ClosedToMakeRoom() || connection.ClosedToMakeRoomAndTold()))
        OnCommandRejected(thread, head.RequestLine, rejection.StatusCode, rejection.what());
    // Kept before the close, so a client that sees the close finds the record.
    trace.reset();
    // A client that stalled has nothing more on its way worth waiting for.
    if (drain)
        connection.DrainAndClose(DrainBytes, DrainTimeMs);
    else
        connection.DropConnection();
}

bool TIdCustomHTTPServer::Respond(TIdPeerThread& thread, TIdAnswerWriter& writer,
                                  TIdHTTPRequestInfo& request, int served) {
    TIdTCPServerConnection& connection = thread.Connection();
    TIdHTTPResponseInfo response;
    response.HeaderOnly = request.RequestMethod == "HEAD";
    // Told on every way out from here, a send that failed midway included.
    struct TAnswerTrace {
        TIdRequestTrace* Trace;
        const TIdHTTPResponseInfo& Response;
        const TIdAnswerWriter& Writer;
        int64_t SentBefore;
        ~TAnswerTrace() {
            if (Trace) Trace->Answered(Response, Writer.BytesSent() - SentBefore);
        }
    } answerTrace{request.Trace, response, writer, writer.BytesSent()};
    response.SetCloseAfterReply(!(KeepAlive && SameText(request.Connection, "Keep-alive")) ||
                                request.BodyRefused);
    bool continueProcessing = true;
    FindSessionByCookie(thread, request, response, continueProcessing);
    if (!Trim(ServerSoftware).empty()) response.Server = ServerSoftware;

    if (continueProcessing) {
        try {
            HandleCommandGet(thread, request, response);
        } catch (const EIdSocketError&) {
            throw;
        } catch (const std::exception& e) {
            FailAnswer(response);
            response.BodyText = e.what();
            if (request.Trace) request.Trace->HandlerFailed(response.BodyText);
        } catch (...) {
            FailAnswer(response);
        }
    }
    if (KeepAlive) {
        // Whatever the answer is (a 404 included), the connection's rules
        // alone decide whether it stays open.
        const bool keep = !request.BodyRefused && served + 1 < KeepAliveMaxRequests &&
                          ClientKeepsConnection(request.ProtocolVersion, request.Connection) &&
                          !thread.Server().AtConnectionCap();
        response.SetCloseAfterReply(!keep);
        // HTTP/1.1 keeps connections unless told otherwise, so a kept answer
        // says nothing; HTTP/1.0 is told it is kept.
        if (keep && !SameText(request.ProtocolVersion, "HTTP/1.0")) response.Connection.clear();
        // The next answer can only be told apart by the length of this one.
        if (response.ContentLength() < 0 && !response.HasBody() && response.StatusCode != 304 &&
            response.StatusCode != 204 && response.ChallengeRealm.empty())
            response.SetContentLength(0);
    }
    connection.EnterStage(TStage::Sending, AnswerMinimumRate);
    const bool close = writer.Write(response);
    if (request.BodyRefused) {
        // The body the client may still be sending was never read: it is
        // dropped, within bounds, so the client reads the answer.
        connection.DrainAndClose(DrainBytes, DrainTimeMs);
        return true;
    }
    return close;
}
