#include "engine/http_server.h"

#include <cerrno>

#include "engine/base/exceptions.h"
#include "engine/platform/file_system.h"
#include "engine/platform/socket.h"
#include "engine/strings.h"
#include "engine/text_utils.h"

namespace {

// A peer that went away mid-request; the loop ends without a word.
bool IsPeerGone(const EIdSocketError& e) {
    return e.LastError == ECONNRESET || e.LastError == EPIPE;
}

// Tells the trace which rule a request broke when reading it failed for that;
// a peer that went away broke none. The connection closes without an answer.
void TraceBrokenRule(TIdRequestTrace& trace, const EIdException& e, std::string_view line) {
    const char* rule = nullptr;
    if (dynamic_cast<const EIdHTTPErrorParsingCommand*>(&e))
        rule = "a request line must be a method, a target and a version, separated by blanks";
    else if (dynamic_cast<const EIdReadLnMaxLineLengthExceeded*>(&e))
        rule = "the request line and each header line must stay within the line length limit";
    else if (dynamic_cast<const EIdHeaderBlockTooLarge*>(&e))
        rule = "the header lines together must stay within the header block limit";
    else if (dynamic_cast<const EIdHTTPUnsupportedAuthorisationScheme*>(&e))
        rule = "an Authorization header must use the Basic scheme";
    if (rule) trace.Rejected(0, rule, line);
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

int64_t TIdCustomHTTPServer::StreamFile(TIdPeerThread& thread, TIdHTTPResponseInfo& response,
                                        const std::string& path) {
    if (response.ContentType.empty()) response.ContentType = FServerMimeTable->TypeForFile(path);
    // One open gives the announced length and the bytes sent, so a file that
    // changes meanwhile cannot contradict its Content-Length.
    const TReadFile file(path);
    const int64_t size = file.Size();
    response.SetContentLength(size);
    if (size > 0) thread.Connection().ExpectMore();
    response.SendHeader();
    return thread.Connection().SendFile(file.Handle(), size);
}

bool TIdCustomHTTPServer::RunConnection(TIdPeerThread& thread) {
    TIdTCPServerConnection& connection = thread.Connection();
    try {
        bool close = !KeepAlive;
        do {
            close = ServeRequest(thread, close);
        } while (!close);
    } catch (const EIdSocketError& e) {
        if (!IsPeerGone(e)) {
            connection.DropConnection();
            throw;
        }
    } catch (const EIdClosedSocket&) {
        connection.DropConnection();
    } catch (...) {
        connection.DropConnection();
        throw;
    }
    connection.DropConnection();
    return true;
}

bool TIdCustomHTTPServer::ServeRequest(TIdPeerThread& thread, bool close) {
    TIdTCPServerConnection& connection = thread.Connection();
    const std::unique_ptr<TIdRequestTrace> trace =
        RequestTracer ? RequestTracer->BeginRequest() : nullptr;
    TIdRequestReader reader(connection.Reader());
    reader.ParseParams = ParseParams;
    reader.MakeBodyStream = [&](std::unique_ptr<TStream>& stream) {
        MakeBodyStream(thread, stream);
    };
    TIdRequestHead head;
    TIdHTTPRequestInfo request;
    try {
        head = reader.ReadRequestHead();
        if ((head.Method != "GET" && head.Method != "POST" && head.Method != "HEAD") ||
            !OnCommandGet) {
            HandleCommandOther(thread, head.Method, head.Target, head.Version);
            reader.SkipHeader();
            return close;
        }
        request.ClientAddress = connection.SocketBinding().RemoteAddress;
        reader.ReadRequest(head, request);
    } catch (const EIdException& e) {
        if (trace) TraceBrokenRule(*trace, e, head.RequestLine);
        throw;
    }
    ParseRequestCookies(request);
    if (trace) {
        trace->RequestRead(request, head.Target, connection.SocketBinding().RemotePort);
        request.Trace = trace.get();
    }
    return Respond(thread, request);
}

bool TIdCustomHTTPServer::Respond(TIdPeerThread& thread, TIdHTTPRequestInfo& request) {
    TIdTCPServerConnection& connection = thread.Connection();
    TIdHTTPResponseInfo response(&connection);
    // Told on every way out from here, a send that failed midway included.
    struct TAnswerTrace {
        TIdRequestTrace* Trace;
        const TIdHTTPResponseInfo& Response;
        const TIdTCPServerConnection& Connection;
        int64_t SentBefore;
        ~TAnswerTrace() {
            if (Trace) Trace->Answered(Response, Connection.BytesSent() - SentBefore);
        }
    } answerTrace{request.Trace, response, connection, connection.BytesSent()};
    response.SetCloseAfterReply(!(KeepAlive && SameText(request.Connection, "Keep-alive")));
    bool continueProcessing = true;
    FindSessionByCookie(thread, request, response, continueProcessing);
    if (!Trim(ServerSoftware).empty()) response.Server = ServerSoftware;

    if (continueProcessing) {
        try {
            HandleCommandGet(thread, request, response);
        } catch (const EIdSocketError&) {
            throw;
        } catch (const std::exception& e) {
            response.SetStatus(500);
            response.BodyText = e.what();
            if (request.Trace) request.Trace->HandlerFailed(response.BodyText);
        } catch (...) {
            response.SetStatus(500);
            response.BodyText.clear();
        }
    }
    if (!response.HeaderSent) {
        // A challenge without a body gets its default page while the header is built.
        if (!response.BodyText.empty() || response.ReplyStream || !response.ChallengeRealm.empty())
            connection.ExpectMore();
        response.SendHeader();
    }
    if (!response.BodyText.empty() || response.ReplyStream) response.SendBody();
    connection.PushHeldBack();
    return response.CloseAfterReply();
}
