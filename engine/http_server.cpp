#include "engine/http_server.h"

#include <cerrno>

#include "engine/base/exceptions.h"
#include "engine/base64.h"
#include "engine/platform/file_system.h"
#include "engine/platform/socket.h"
#include "engine/strings.h"
#include "engine/text_utils.h"
#include "engine/uri.h"

namespace {

// A peer that went away mid-request; the loop ends without a word.
bool IsPeerGone(const EIdSocketError& e) {
    return e.LastError == ECONNRESET || e.LastError == EPIPE;
}

}  // namespace

void DecodeParams(const std::string& text, TStringList& params) {
    params.Clear();
    if (text.empty()) return;
    std::size_t start = 0;
    while (true) {
        std::size_t amp = text.find('&', start);
        std::string piece =
            text.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        // Plus signs become blanks before decoding, so an encoded %2B stays a plus sign.
        for (char& c : piece)
            if (c == '+') c = ' ';
        params.Add(PercentDecode(piece));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
}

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
    const std::string raw = connection.ReadLine();
    std::string line = raw;
    std::size_t lastSpace = line.rfind(' ');
    if (lastSpace == std::string::npos) throw EIdHTTPErrorParsingCommand();
    const std::string version = line.substr(lastSpace + 1);
    line.erase(lastSpace);
    std::size_t firstSpace = line.find(' ');
    const std::string method = UpperCase(line.substr(0, firstSpace));
    std::string target =
        firstSpace == std::string::npos ? std::string() : line.substr(firstSpace + 1);

    if ((method != "GET" && method != "POST" && method != "HEAD") || !OnCommandGet) {
        HandleCommandOther(thread, method, target, version);
        return close;
    }

    auto request = std::make_unique<TIdHTTPRequestInfo>();
    TIdHTTPRequestInfo& R = *request;
    R.RequestLine = raw;
    R.ClientAddress = connection.SocketBinding().RemoteAddress;
    R.RequestMethod = method;
    R.HeaderLines.Clear();
    connection.ReadHeaderLines(R.HeaderLines);
    R.ParseHeaderLines();

    R.BodyStream.reset();
    MakeBodyStream(thread, R.BodyStream);
    const bool ownStream = !R.BodyStream;
    if (ownStream) R.BodyStream = std::make_unique<TStringStream>();
    if (R.ContentLength() > 0)
        connection.ReadIntoStream(*R.BodyStream, R.ContentLength());
    else if (method == "POST" && !R.ContentLengthPresent)
        connection.ReadIntoStream(*R.BodyStream, -1);
    if (auto* text = dynamic_cast<TStringStream*>(R.BodyStream.get())) {
        R.FormText = text->DataString();
        R.RawParamText = R.FormText;
    }
    if (ownStream) R.BodyStream.reset();

    std::size_t question = target.find('?');
    R.QueryText = question == std::string::npos ? std::string() : target.substr(question + 1);
    if (question != std::string::npos) target.erase(question);
    if (!R.QueryText.empty())
        R.RawParamText = R.RawParamText.empty() ? R.QueryText : R.RawParamText + "&" + R.QueryText;

    if (ParseParams) {
        if (LowerCase(R.ContentType) == "application/x-www-form-urlencoded")
            DecodeParams(R.RawParamText, R.ParamList);
        else
            DecodeParams(R.QueryText, R.ParamList);
    }

    ParseRequestCookies(R);
    R.ProtocolVersion = version;

    if (target == "*") {
        R.RequestPath = target;
    } else {
        TIdURI uri(target);
        R.RequestPath =
            PercentDecode(uri.PathPart) + PercentDecode(uri.DocumentPart) + uri.ParamPart;
        if (!uri.HostPart.empty() && R.Host.empty()) R.Host = uri.HostPart;
    }

    std::string authorization = R.HeaderLines.ValueOf("Authorization");
    R.HasCredentials = !authorization.empty();
    if (R.HasCredentials) {
        std::string scheme = TakeToken(authorization, " ");
        if (!SameText(scheme, "Basic")) throw EIdHTTPUnsupportedAuthorisationScheme();
        std::string decoded = DecodeBase64(authorization);
        std::size_t colon = decoded.find(':');
        R.CredentialUser = decoded.substr(0, colon);
        R.CredentialPassword =
            colon == std::string::npos ? std::string() : decoded.substr(colon + 1);
    }

    auto response = std::make_unique<TIdHTTPResponseInfo>(&connection);
    TIdHTTPResponseInfo& S = *response;
    S.SetCloseAfterReply(!(KeepAlive && SameText(R.Connection, "Keep-alive")));
    bool continueProcessing = true;
    FindSessionByCookie(thread, R, S, continueProcessing);
    if (!Trim(ServerSoftware).empty()) S.Server = ServerSoftware;

    if (continueProcessing) {
        try {
            HandleCommandGet(thread, R, S);
        } catch (const EIdSocketError&) {
            throw;
        } catch (const std::exception& e) {
            S.SetStatus(500);
            S.BodyText = e.what();
        } catch (...) {
            S.SetStatus(500);
            S.BodyText.clear();
        }
    }
    if (!S.HeaderSent) {
        // A challenge without a body gets its default page while the header is built.
        if (!S.BodyText.empty() || S.ReplyStream || !S.ChallengeRealm.empty())
            connection.ExpectMore();
        S.SendHeader();
    }
    if (!S.BodyText.empty() || S.ReplyStream) S.SendBody();
    connection.PushHeldBack();
    return S.CloseAfterReply();
}
