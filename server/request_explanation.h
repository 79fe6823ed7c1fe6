#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/request_record.h"

// Why a request failed, from a fixed list. A request whose answer and child
// show no failure has the cause None.
enum class TRequestCause {
    None,
    PhpError,             // a parse or fatal error on PHP's standard error
    PhpCannotOpenScript,  // php-cgi answered "No input file specified."
    MissingExtension,     // a PHP error naming what an extension the interpreter lacks holds
    NoHeaderBlock,        // the program's output has no CR LF CR LF
    TimedOut,
    Signalled,
    ExitStatus,           // the child exited with a status other than 0
    NotExecutable,        // the program file may not be executed
    NoInterpreterLine,    // neither a binary nor a script with "#!"
    InterpreterNotFound,  // the configured PHP interpreter, or a "#!" interpreter, is missing
    CouldNotStart,        // any other reason the system gave
    ScriptNotFound,
    OutsideWebRoot,
    CredentialsMissing,
    CredentialsWrong,
    FolderWithoutIndex,
    PrivateFolder,     // a folder's .htaccess denies all below it
    HiddenPath,        // a segment beginning with "."
    MethodNotAllowed,  // a method other than GET, HEAD and POST asked a file
    UnknownSite,       // the Host names no site of the sites' folder
    SiteSettingsFile,  // a site's own settings file, never served
    NotFound,
    BadRequest,
    ServerError,  // the handler failed; its message became the page
    ErrorStatus,  // any other answer of 400 or more
};

struct TRequestFact {
    std::string Name;
    std::string Value;
};

struct TRequestExplanation {
    TRequestCause Cause = TRequestCause::None;
    std::vector<TRequestFact> Facts;
    // One or two plain sentences naming the cause and the fix; empty for None,
    // but for a request that went to the front controller, which says so.
    std::string Text;

    bool Failed() const { return Cause != TRequestCause::None; }
    // The value of a fact, empty when the explanation has none of that name.
    std::string Fact(std::string_view name) const;
};

TRequestExplanation ExplainRequest(const TRequestRecord& record);

// A short stable name for each cause ("php-error", "time-out", ...), for
// machine readers of the record.
const char* CauseName(TRequestCause cause);

// A PHP error found on standard error: "Parse error" or "Fatal error" with
// its message, file and line as PHP reports them.
struct TPhpError {
    bool Found = false;
    std::string Kind;  // "Parse error" or "Fatal error"
    std::string Message;
    std::string File;
    std::string Line;
};
TPhpError FindPhpError(const std::vector<std::string>& errorLines);

// The last request for this target (as sent, path and query) that began at
// sinceUnixMs or later, when it failed; 0 when there is none or it went
// well. The browser asks it after a page loaded, to point at what the server
// saw: a page whose first try was refused and whose second, with the
// credentials asked for, went well, has nothing to explain. A request also
// matches by its decoded path (decodedPath, when not empty), since the
// browser and the address may escape other characters of the same target.
uint64_t FindFailedRequest(const TRequestRecordRing& ring, std::string_view target,
                           int64_t sinceUnixMs, std::string_view decodedPath = {});
