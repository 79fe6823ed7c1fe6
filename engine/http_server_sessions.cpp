// The cookie and session operations of the HTTP server.
#include "engine/base/exceptions.h"
#include "engine/http_server.h"
#include "engine/strings.h"

void TIdCustomHTTPServer::ParseRequestCookies(TIdHTTPRequestInfo& request) {
    TStringList values;
    request.HeaderLines.CollectValues("cookie", &values);
    ::ParseRequestCookies(values, request.CookieList);
}

std::shared_ptr<TIdHTTPSession> TIdCustomHTTPServer::FindSessionByCookie(
    TIdPeerThread& thread, TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response,
    bool& continueProcessing) {
    continueProcessing = true;
    std::shared_ptr<TIdHTTPSession> result;
    if (SessionState()) {
        int index = request.CookieList.IndexOfCookie(0, SessionCookieName);
        while (index >= 0 && !result) {
            const std::string id = request.CookieList.CookieAt(index)->CookieValue;
            result = FSessionRegistry->FindSession(id, request.ClientAddress);
            if (!result) HandleInvalidSession(thread, request, response, continueProcessing, id);
            index = request.CookieList.IndexOfCookie(index + 1, SessionCookieName);
        }
        if (!result && AutoStartSession && continueProcessing)
            result = BeginClientSession(thread, response, request);
    }
    request.ActiveSession = result;
    response.ActiveSession = result;
    return result;
}

std::shared_ptr<TIdHTTPSession> TIdCustomHTTPServer::BeginClientSession(
    TIdPeerThread& thread, TIdHTTPResponseInfo& response, TIdHTTPRequestInfo& request) {
    if (!SessionState()) return nullptr;
    std::shared_ptr<TIdHTTPSession> session;
    HandleCreateSession(thread, session);
    if (session)
        FSessionRegistry->AddSession(session);
    else
        session = FSessionRegistry->StartUniqueSession(request.ClientAddress);
    TIdServerCookie* cookie = response.CookieList.AddServerCookie();
    cookie->CookieName = SessionCookieName;
    cookie->CookieValue = session->SessionKey;
    cookie->CookiePath = "/";
    cookie->CookieMaxAge = -1;
    // Neither a script of the pages nor another site's page (not even a link to
    // the session page) may use or end the visitor's session.
    cookie->CookieHttpOnly = true;
    cookie->CookieSameSite = "Strict";
    response.ActiveSession = session;
    request.ActiveSession = session;
    return session;
}

bool TIdCustomHTTPServer::CloseSession(const std::string& identifier) {
    std::shared_ptr<TIdHTTPSession> session = FSessionRegistry->FindSession(identifier, "");
    if (!session) return false;
    session->EndAndRelease();
    return true;
}

void TIdCustomHTTPServer::HandleCreateSession(TIdPeerThread& thread,
                                              std::shared_ptr<TIdHTTPSession>& session) {
    session.reset();
    if (OnCreateSession) OnCreateSession(thread, session);
}

void TIdCustomHTTPServer::HandleInvalidSession(TIdPeerThread& thread, TIdHTTPRequestInfo& request,
                                               TIdHTTPResponseInfo& response,
                                               bool& continueProcessing,
                                               const std::string& invalidSessionID) {
    if (OnInvalidSession)
        OnInvalidSession(thread, request, response, continueProcessing, invalidSessionID);
}

void TIdCustomHTTPServer::ActivateSessions() {
    // A timeout of 0 switches sessions off until SessionState is set again.
    if (SessionTimeOut != 0)
        FSessionRegistry->SessionTimeout = SessionTimeOut;
    else
        FSessionState = false;
    FSessionRegistry->OnSessionStart = OnSessionStart;
    FSessionRegistry->OnSessionEnd = OnSessionEnd;
    if (FSessionState)
        FSessionCleaner = std::make_unique<TIdHTTPSessionCleanerThread>(*FSessionRegistry);
}

void TIdCustomHTTPServer::DeactivateSessions() {
    if (FSessionCleaner) {
        // Its final sweep ends every session on the cleaner thread.
        FSessionCleaner->Stop();
        FSessionCleaner.reset();
    }
    // Sessions started since the final sweep.
    FSessionRegistry->EndAllSessions();
}
