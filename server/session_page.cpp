#include "server/session_page.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/http_session.h"
#include "engine/strings.h"
#include "server/server_limits.h"

namespace {

enum class TStore { Stored, SessionFull, AllFull };

// Stores the value unless the session's values, or those of every session
// together, would pass their bound: every client can fill sessions of its
// own, and each lives for its time-out.
TStore StoreWithinBound(TIdHTTPSession& session, const std::string& name,
                        const std::string& value) {
    if (name.size() + value.size() > limits::SessionValuesMaxBytes) return TStore::SessionFull;
    TStringList stored = session.SessionValues;
    stored.SetValue(name, value);
    const std::size_t bytes = stored.Text().size();
    if (bytes > limits::SessionValuesMaxBytes) return TStore::SessionFull;
    if (!session.ChargeValues(bytes)) return TStore::AllFull;
    session.SessionValues = std::move(stored);
    return TStore::Stored;
}

// Stores the parameters' value and appends the page's body while the
// session's values are locked, so a concurrent request never sees a store
// half done.
void AppendSessionInformation(TIdHTTPSession& session, TIdHTTPRequestInfo& request,
                              std::string& body) {
    std::lock_guard<std::recursive_mutex> values(session.ValuesLock);
    const std::string name = request.ParamList.Values("ParamName");
    const TStore stored = name.empty()
                              ? TStore::Stored
                              : StoreWithinBound(session, name, request.ParamList.Values("Param"));
    body += "<h1>Session informations</h1>";
    if (stored == TStore::SessionFull)
        body += "<p>Not stored: a session keeps at most " +
                std::to_string(limits::SessionValuesMaxBytes) + " bytes of values.</p>";
    if (stored == TStore::AllFull)
        body += "<p>Not stored: the sessions together keep at most " +
                std::to_string(TIdHTTPSession::ValuesTotalBound.load()) + " bytes of values.</p>";
    body += "<table border=1>";
    body += "<tr><td>SessionID</td><td>" + HtmlEscape(session.SessionKey) + "</td></tr>";
    body += "<tr><td>Number of page requested during this session</td><td>" +
            HtmlEscape(session.SessionValues.Values("NumViews")) + "</td></tr>";
    body += "<tr><td>Session data (raw)</td><td><pre>" + HtmlEscape(session.SessionValues.Text()) +
            "</pre></td></tr>";
    body += "</table>";
    body += "<h1>Tools:</h1>";
    body += "<h2>Add new parameter</h2>";
    body += "<form method=\"POST\">";
    body += "<p>Name: <input type=\"text\" Name=\"ParamName\"></p>";
    body += "<p>value: <input type=\"text\" Name=\"Param\"></p>";
    body += "<p><input type=\"Submit\"><input type=\"reset\"></p>";
    body += "</form>";
    body += "<h2>Other:</h2>";
    body += "<p><a href=\"" + HtmlEscape(request.RequestPath) +
            "?action=close\">Close current session</a></p>";
}

}  // namespace

void CountSessionRequest(TIdHTTPSession& session) {
    std::lock_guard<std::recursive_mutex> values(session.ValuesLock);
    const std::string text = session.SessionValues.Values("NumViews");
    unsigned long long count = 0;
    const bool counted = !text.empty() && text.size() <= 18 &&
                         text.find_first_not_of("0123456789") == std::string::npos;
    if (counted) count = std::stoull(text);
    session.SessionValues.SetValue("NumViews", std::to_string(count + 1));
}

void ServeSessionPage(TIdPeerThread& /*AThread*/, TIdHTTPRequestInfo& ARequestInfo,
                      TIdHTTPResponseInfo& AResponseInfo) {
    AResponseInfo.ContentType = "text/HTML";
    std::string body = "<html><head><title>Virtual folder</title></head><body>";
    // The request record keeps its own reference, so the session stays a
    // valid object while it is ended here.
    std::shared_ptr<TIdHTTPSession> session = ARequestInfo.ActiveSession;
    if (SameText(ARequestInfo.ParamList.Values("action"), "close")) {
        if (session) session->EndAndRelease();
        body += "<h1>Session cleared</h1><p><a href=\"/sessions\">Back</a></p>";
    } else if (session) {
        AppendSessionInformation(*session, ARequestInfo, body);
    } else {
        body += "<p color=#FF000>No session</p>";
    }
    body += "</body></html>";
    AResponseInfo.BodyText = body;
}
