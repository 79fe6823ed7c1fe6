#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "server/request_record.h"

// A recorded request made ready to be sent again, or why it cannot be yet.
struct TReplayPlan {
    std::string Raw;  // the request's bytes, when it can go
    // Why it is never sent again (a body or header lines the record cut).
    std::string Refusal;
    // The header lines whose credentials the record masked and nobody gave.
    std::vector<std::string> MissingCredentials;
    // A method other than GET and HEAD may change something: asked first.
    bool NeedsConfirmation = false;
    bool Ready() const {
        return Refusal.empty() && MissingCredentials.empty() && !NeedsConfirmation;
    }
};

// Rebuilds the request: its method, target, header lines and body as
// recorded, the masked credentials replaced by the values given per header
// name ("Authorization" -> "Basic ..."), never guessed. It goes as HTTP/1.0
// with the connection closed after it, so the answer ends where the
// connection does and needs no unchunking.
TReplayPlan PlanReplay(const TRequestRecord& record,
                       const std::map<std::string, std::string>& credentials = {},
                       bool confirmed = false);

// One answer to a request sent again.
struct TReplayAnswer {
    std::string Error;  // the request could not be sent or answered
    int Status = 0;
    std::vector<std::string> HeaderLines;
    std::string Body;
    std::vector<std::string> ErrorLines;  // the script's standard error, when known
    // The server's record of the request sent, when it was found; 0 else.
    uint64_t RecordId = 0;
};

// The answer as the record kept it, to set beside one sent again: the
// status, the header lines, a program's output after its header block (the
// body of a file is not kept) and its standard error.
TReplayAnswer RecordedAnswer(const TRequestRecord& record);

// Sends the plan's bytes to host:port and reads the answer to its end;
// bounded by timeOutMs for the connect and for each wait for bytes. With the
// ring of the server it went to, the answer's standard error comes from that
// server's record of it, found by the connection's own port: the request
// goes as it was recorded, with no mark of its own that a script could see.
TReplayAnswer SendReplay(const TReplayPlan& plan, const std::string& host, int port, int timeOutMs,
                         const TRequestRecordRing* ring = nullptr);

// The two answers side by side, as text: status, header lines (paired by
// name), body differences line by line, standard error. Lines that differ
// are marked "!".
std::string CompareAnswers(const std::string& leftName, const TReplayAnswer& left,
                           const std::string& rightName, const TReplayAnswer& right);
