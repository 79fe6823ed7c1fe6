#pragma once

#include "engine/http_request_info.h"
#include "engine/http_response_info.h"
#include "engine/http_session.h"
#include "engine/tcp_server.h"

// The built-in page below "/session": shows the caller's session, stores and
// removes its values from the request's parameters, and ends the session on
// action=close. Fills only the response record; the command loop sends it.
void ServeSessionPage(TIdPeerThread& AThread, TIdHTTPRequestInfo& ARequestInfo,
                      TIdHTTPResponseInfo& AResponseInfo);

// Counts one more request of the session under "NumViews", the value the
// page's counter row shows. A value a client stored there that is not a
// count starts the count again.
void CountSessionRequest(TIdHTTPSession& session);
