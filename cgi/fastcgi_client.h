#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cgi/cgi_limits.h"
#include "cgi/fastcgi_record.h"
#include "engine/spool_budget.h"
#include "engine/streams.h"

class TFastCGIConnection;

// One responder request: the CGI environment as PARAMS, the parameter text as
// STDIN.
struct TFastCGIRequest {
    std::vector<std::string> Environment;  // "NAME=value" entries
    // A body kept in a file goes first, read from its start a piece at a
    // time, then Input.
    TStream* InputBody = nullptr;
    std::string_view Input;
    // How long the responder may take to answer once the input is handed
    // over, and while it is handed over, how long it may take none of it: a
    // large upload read at any pace is never cut off for its size alone. The
    // connect counts as taking nothing.
    int TimeOutMs = limits::CgiTimeOutMs;
    std::size_t MaxErrorBytes = limits::FastCgiMaxErrorBytes;
    // Standard output past this many bytes goes to an unlinked temporary file.
    std::size_t OutputMemoryBound = limits::CgiOutputMemoryBound;
    // What that file is charged to (none: unbounded), and the most the
    // output may come to in all; past either the request is aborted.
    std::shared_ptr<TIdSpoolBudget> SpoolBudget;
    uint64_t OutputMaxBytes = limits::CgiOutputMaxBytes;
};

enum class TFastCGIOutcome {
    Finished,  // the end-request record came; Output and End hold the answer
    // Nothing of the request reached the responder: the connection failed
    // before its first byte was taken. Safe to send again elsewhere.
    NotSent,
    TimedOut,  // abort sent where possible and the connection closed; output dropped
    Failed,    // broken, refused or malformed; Reason says which
    Busy,      // no responder was free within the waiting time (a pool's answer)
};

struct TFastCGIResult {
    TFastCGIOutcome Outcome = TFastCGIOutcome::Failed;
    // The STDOUT bytes, header block and body; past the memory bound only the
    // header block, with the body in OutputFile.
    std::string Output;
    std::unique_ptr<TFileStream> OutputFile;
    std::vector<std::string> ErrorLines;
    fastcgi::TEndRequest End;
    std::string Reason;
    // The responder answered, but with a refusal in its end-request record
    // (overloaded, unknown role): it is working, only not for this request.
    bool Refused = false;
    // Failed because the output would pass a bound of OutputMaxBytes or the
    // spool budget; Reason says which, with the figures. The request was
    // aborted and its connection closed.
    bool OverBound = false;
};

// How a connection serves one request after another.
enum class TFastCGIReuse {
    // Each request on a connection of its own, asked to close after its
    // answer. php-cgi ends a kept connection by itself after any request
    // whose script left part of its input unread (a query text, a body it
    // never asked for), right after its last record, so a kept connection to
    // it is never known to be open; a fresh one costs a connect on a local
    // socket. A failure on it is the responder's own and never sent again.
    OnePerRequest,
    // Kept for the next request. A reset of a kept connection before any
    // answer means the responder closed it with the request unread in its
    // queue: a server that ends idle kept connections of its own accord
    // (php-fpm can) did so just as the request went out, and the request goes
    // again on a new connection.
    Kept,
};

// Connects when needed (a kept connection the peer has closed is opened
// anew), sends the request and reads its answer on the calling thread, and
// sends it once more on a fresh connection when a kept one took nothing of
// it. Nothing of the answer is used before the end-request record, so a
// time-out can still answer the client. The connection is left open only
// when it is kept and can carry the next request; it is closed otherwise.
TFastCGIResult SendFastCGIRequest(TFastCGIConnection& connection, const TFastCGIRequest& request,
                                  TFastCGIReuse reuse);
