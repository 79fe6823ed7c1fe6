#include "server/request_explanation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cgi/php_facts.h"
#include "engine/base/exceptions.h"
#include "engine/http_response_info.h"
#include "engine/platform/signal_names.h"
#include "engine/strings.h"
#include "server/missing_extension.h"

namespace {

constexpr std::size_t kExcerptBytes = 60;

std::string_view TrimView(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The start of a text as it can stand inside a sentence: line ends and other
// control bytes written out, the rest cut with "...".
std::string Excerpt(std::string_view text) {
    std::string out;
    const std::size_t n = std::min(text.size(), kExcerptBytes);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > n) out += "...";
    return out;
}

// " in FILE on line N" at the end of a PHP message; true with the parts found.
bool SplitOnLine(std::string_view text, std::string& message, std::string& file,
                 std::string& line) {
    const std::size_t on = text.rfind(" on line ");
    if (on == std::string_view::npos) return false;
    const std::string_view number = TrimView(text.substr(on + 9));
    if (!IsDigits(number)) return false;
    const std::size_t in = text.rfind(" in ", on);
    if (in == std::string_view::npos) return false;
    message = std::string(TrimView(text.substr(0, in)));
    file = std::string(text.substr(in + 4, on - in - 4));
    line = std::string(number);
    return true;
}

// " in FILE:N" at the end, as an uncaught exception's first line has it.
bool SplitColonLine(std::string_view text, std::string& message, std::string& file,
                    std::string& line) {
    text = TrimView(text);
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || !IsDigits(text.substr(colon + 1))) return false;
    const std::size_t in = text.rfind(" in ", colon);
    if (in == std::string_view::npos) return false;
    message = std::string(TrimView(text.substr(0, in)));
    file = std::string(text.substr(in + 4, colon - in - 4));
    line = std::string(text.substr(colon + 1));
    return true;
}

std::string StatusText(int status) {
    return std::to_string(status) + " " + StatusReasonText(status);
}

// The value of an environment entry the program was given, or "".
std::string EnvironmentValue(const TProgramRecord& program, std::string_view name) {
    for (const std::string& entry : program.Environment.Lines)
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    return "";
}

// How a sentence names what ran: a PHP request by its script, which is what
// the learner wrote, a program by its own path.
std::string SentenceSubject(const TRequestRecord& r) {
    if (r.Route == TRouteKind::PHP) {
        const std::string script = EnvironmentValue(r.Program, "SCRIPT_FILENAME");
        if (!script.empty()) return "The PHP script " + script;
    }
    return "The program " + r.Program.Path;
}

class TBuilder {
  public:
    explicit TBuilder(TRequestCause cause) { FResult.Cause = cause; }
    TBuilder& Fact(std::string name, std::string value) {
        FResult.Facts.push_back({std::move(name), std::move(value)});
        return *this;
    }
    TRequestExplanation Say(std::string text) {
        FResult.Text = std::move(text);
        return std::move(FResult);
    }

  private:
    TRequestExplanation FResult;
};

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

TRequestExplanation ExplainStart(const TRequestRecord& r) {
    const TProgramRecord& p = r.Program;
    if (p.StartError == 0) {
        const std::string reason = p.StartReason.empty() ? "no reason given" : p.StartReason;
        return TBuilder(TRequestCause::CouldNotStart)
            .Fact("program", p.Path)
            .Fact("reason", reason)
            .Say("The request could not be handed to " + p.Path + ": " + reason +
                 ". Check that the PHP workers or the FastCGI server run and take requests.");
    }
    const int err = p.StartError;
    const std::string reason = SystemReason(err);
    if (err == EACCES || err == EPERM)
        return TBuilder(TRequestCause::NotExecutable)
            .Fact("program", p.Path)
            .Fact("reason", reason)
            .Say("The program " + p.Path + " could not be started because it may not be run (" +
                 reason + "). Make it executable with chmod +x and check its folder's rights.");
    if (err == ENOEXEC)
        return TBuilder(TRequestCause::NoInterpreterLine)
            .Fact("program", p.Path)
            .Fact("reason", reason)
            .Say("The program " + p.Path +
                 " could not be started: it is neither a binary nor a script with an "
                 "interpreter line. Add a first line such as \"#!/bin/sh\" that names its "
                 "interpreter.");
    if (err == ENOENT) {
        if (r.Route == TRouteKind::PHP)
            return TBuilder(TRequestCause::InterpreterNotFound)
                .Fact("interpreter", p.Path)
                .Say("The PHP interpreter could not be started from " + p.Path +
                     ", the path PHP_EXE names in server.conf. Install php-cgi or correct "
                     "PHP_EXE.");
        return TBuilder(TRequestCause::InterpreterNotFound)
            .Fact("program", p.Path)
            .Fact("reason", reason)
            .Say("The interpreter named in the \"#!\" line of " + p.Path +
                 " was not found, so the program could not be started. Correct that first "
                 "line to name an installed interpreter.");
    }
    return TBuilder(TRequestCause::CouldNotStart)
        .Fact("program", p.Path)
        .Fact("reason", reason)
        .Say("The program " + p.Path + " could not be started: " + reason +
             ". Check the program file and the server's limits on processes.");
}

// An error that is only an extension the interpreter lacks: the fix is a
// package, not the script.
TRequestExplanation ExplainMissingExtension(const TPhpError& php, const TRequestRecord& r) {
    // Which extensions the interpreter has, when it has told: a driver error
    // then names only the drivers it lacks.
    static const std::vector<std::string> kUnknown;
    const std::vector<std::string>& loaded =
        r.Php && r.Php->Unknown.empty() && !r.Php->Pending ? r.Php->Extensions : kUnknown;
    const TMissingExtension missing = FindMissingExtension(php.Message, loaded);
    if (!missing.Found) return {};
    TBuilder b(TRequestCause::MissingExtension);
    b.Fact("extension", missing.Extension)
        .Fact("package", missing.Package)
        .Fact("missing", missing.Missing)
        .Fact("message", php.Message);
    std::string where;
    if (!php.File.empty()) {
        b.Fact("file", php.File).Fact("line", php.Line);
        where = " in " + php.File + " on line " + php.Line;
    }
    const std::string restart =
        " and load the page again; PHP workers and a FastCGI server load it only when they "
        "start again.";
    if (missing.Missing == "a PDO driver") {
        std::vector<std::string> names;
        for (std::size_t at = 0; at < missing.Package.size();) {
            const std::size_t end = std::min(missing.Package.find(' ', at), missing.Package.size());
            names.push_back(missing.Package.substr(at, end - at));
            at = end + 1;
        }
        std::string packages;
        for (std::size_t i = 0; i < names.size(); ++i)
            packages += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
        return b.Say(
            "PHP has no PDO driver for the database the script opens (\"could not find "
            "driver\")" +
            where + "; it lacks " + missing.Extension + ". Install the package of that database, " +
            packages + restart);
    }
    return b.Say("PHP has no " + missing.Extension + " extension, so the script's " +
                 missing.Missing + " is missing" + where + ". Install the package " +
                 missing.Package + " (apt install " + missing.Package + ")" + restart);
}

TRequestExplanation ExplainProgram(const TRequestRecord& r) {
    const TProgramRecord& p = r.Program;
    switch (p.End) {
        case TIdProgramEnd::NotStarted:
            return ExplainStart(r);
        case TIdProgramEnd::TimedOut:
            return TBuilder(TRequestCause::TimedOut)
                .Fact("program", p.Path)
                .Fact("time-out-ms", std::to_string(p.TimeOutMs))
                .Say(SentenceSubject(r) + " was still running after " +
                     std::to_string(p.TimeOutMs) +
                     " ms and was stopped, so the answer is 500. Look for an endless loop or "
                     "a wait that never ends in the script; one that needs longer (an import, "
                     "a large preview) gets more with SCRIPT_TIMEOUT in server.conf, whole "
                     "seconds from 1 to 3600.");
        case TIdProgramEnd::Signalled: {
            const std::string name = SignalName(p.Signal);
            return TBuilder(TRequestCause::Signalled)
                .Fact("program", p.Path)
                .Fact("signal", name)
                .Say(SentenceSubject(r) + " was ended by the signal " + name +
                     " before it finished. Run it by hand with the environment below to see "
                     "where it stops.");
        }
        case TIdProgramEnd::OutputLost: {
            const std::string reason = SystemReason(p.StartError);
            return TBuilder(TRequestCause::ServerError)
                .Fact("program", p.Path)
                .Fact("reason", reason)
                .Say("The server could not keep the output of " + p.Path + " (" + reason +
                     ") and stopped it, so the answer is 500. Free space for temporary files "
                     "and load the page again.");
        }
        case TIdProgramEnd::Exited:
            break;
    }
    if (const TPhpError php = FindPhpError(p.ErrorLines.Lines); php.Found) {
        if (TRequestExplanation missing = ExplainMissingExtension(php, r); missing.Failed())
            return missing;
        TBuilder b(TRequestCause::PhpError);
        b.Fact("kind", php.Kind).Fact("message", php.Message);
        std::string where;
        if (!php.File.empty()) {
            b.Fact("file", php.File).Fact("line", php.Line);
            where = " in " + php.File + " on line " + php.Line;
        }
        return b.Say("PHP stopped at a " +
                     std::string(php.Kind == "Parse error" ? "parse" : "fatal") + " error" + where +
                     ": " + php.Message + ". Correct the script there and load the page again.");
    }
    if (r.Route == TRouteKind::PHP && p.HeaderFound &&
        p.Output.Text.rfind("No input file specified.", 0) == 0) {
        const std::string script = EnvironmentValue(p, "SCRIPT_FILENAME");
        const std::string ini = EnvironmentValue(p, "PHPRC");
        return TBuilder(TRequestCause::PhpCannotOpenScript)
            .Fact("script", script)
            .Fact("php-ini", ini)
            .Say("php-cgi could not open the script " + script +
                 " and answered \"No input file specified.\". Check that the file is readable "
                 "and that doc_root and open_basedir in " +
                 (ini.empty() ? std::string("PHP's own php.ini") : "the php.ini of " + ini) +
                 " allow it.");
    }
    if (!p.HeaderFound) {
        const std::string start = Excerpt(p.Output.Text);
        return TBuilder(TRequestCause::NoHeaderBlock)
            .Fact("program", p.Path)
            .Fact("output-start", start)
            .Say("The program " + p.Path +
                 " wrote no CGI header block ending in an empty line; its output " +
                 (p.Output.TotalBytes() == 0 ? std::string("was empty")
                                             : "began with " + Quoted(start)) +
                 ". Make it print a header such as \"Content-Type: text/html\" and an empty "
                 "line before the page.");
    }
    if (p.ExitCode != 0)
        return TBuilder(TRequestCause::ExitStatus)
            .Fact("program", p.Path)
            .Fact("exit-status", std::to_string(p.ExitCode))
            .Say(SentenceSubject(r) + " ended with exit status " + std::to_string(p.ExitCode) +
                 ". Its standard error may tell why; a program should exit with 0 once it "
                 "has written its answer.");
    return {};
}

// A rule as it stands inside a sentence: the command loop's texts end in a period.
std::string RuleText(std::string rule) {
    while (!rule.empty() && (rule.back() == '.' || rule.back() == ' ')) rule.pop_back();
    return rule;
}

TRequestExplanation ExplainRoute(const TRequestRecord& r) {
    const std::string shown = r.Path.empty() ? r.Target : r.Path;
    switch (r.Route) {
        case TRouteKind::BadRequest:
            if (r.Status == 0)
                return TBuilder(TRequestCause::BadRequest)
                    .Fact("status", "none")
                    .Fact("rule", r.RejectRule)
                    .Say(
                        "The server closed the connection without an answer because the "
                        "request broke a rule: " +
                        RuleText(r.RejectRule) +
                        ". Correct the request or the client that sent it.");
            return TBuilder(TRequestCause::BadRequest)
                .Fact("status", std::to_string(r.Status))
                .Fact("rule", r.RejectRule)
                .Say("The server refused the request with " + StatusText(r.Status) + ": " +
                     RuleText(r.RejectRule) +
                     ". The client sent something the server does not accept; "
                     "correct the request or the client.");
        case TRouteKind::AuthenticationFailed:
            if (r.Note == TRouteNote::NoCredentials || !r.HasCredentials)
                return TBuilder(TRequestCause::CredentialsMissing)
                    .Say(
                        "The server requires a user name and password and the request sent "
                        "none, so the answer is 401. Enter the user and password that "
                        "AUTH_USER and AUTH_PASSWORD name in server.conf when the browser "
                        "asks.");
            return TBuilder(TRequestCause::CredentialsWrong)
                .Fact("user", r.CredentialUser)
                .Say("The user name or password sent (user " + Quoted(r.CredentialUser) +
                     ") does not match the one the server requires, so the answer is 401. "
                     "Enter the user and password that AUTH_USER and AUTH_PASSWORD name in "
                     "server.conf.");
        case TRouteKind::Denied:
            if (r.Note == TRouteNote::PrivateFolder)
                return TBuilder(TRequestCause::PrivateFolder)
                    .Fact("path", shown)
                    .Fact("htaccess", r.RouteDetail)
                    .Say(shown + " lies below " + r.RouteDetail +
                         ", which denies all, and the server keeps such folders private "
                         "(HIDE_PRIVATE), so access was denied (403). Address a file the "
                         "application serves, or turn HIDE_PRIVATE off.");
            return TBuilder(TRequestCause::OutsideWebRoot)
                .Fact("path", shown)
                .Fact("file", r.File)
                .Fact("web-root", r.WebRoot)
                .Say(shown + " resolves to " + r.File + ", outside the web root " + r.WebRoot +
                     ", so access was denied (403). Put the file below the web root and "
                     "address it without \"..\".");
        case TRouteKind::NotFound:
            switch (r.Note) {
                case TRouteNote::ScriptMissing:
                    return TBuilder(TRequestCause::ScriptNotFound)
                        .Fact("path", shown)
                        .Fact("file", r.File)
                        .Say("Script not found: no script exists at " + r.File + " for " + shown +
                             ". Check the address, or create the script below the "
                             "web root.");
                case TRouteNote::InterpreterMissing:
                    return TBuilder(TRequestCause::InterpreterNotFound)
                        .Fact("interpreter", r.File)
                        .Say("The PHP interpreter was not found at " + r.File +
                             ", the path PHP_EXE names in server.conf, so the answer is "
                             "\"Script not found\". Install php-cgi or correct PHP_EXE.");
                case TRouteNote::FolderWithoutIndex: {
                    const std::string list = r.RouteDetail.empty() ? "index.html" : r.RouteDetail;
                    const bool applicationList =
                        (" " + list + " ").find(" index.php ") != std::string::npos;
                    return TBuilder(TRequestCause::FolderWithoutIndex)
                        .Fact("path", shown)
                        .Fact("folder", r.File)
                        .Fact("index", list)
                        .Say(shown + " names the folder " + r.File + ", which holds none of " +
                             list + " (the index list, INDEX), so the answer is 404. " +
                             (applicationList
                                  ? std::string("Add one of them there or address a file "
                                                "inside it.")
                                  : "Add one there, address a file inside it, or turn on the "
                                    "PHP application mode (APPLICATION=1), whose index list "
                                    "also has index.php and index.htm."));
                }
                case TRouteNote::UnknownSite:
                    return TBuilder(TRequestCause::UnknownSite)
                        .Fact("host", r.RouteDetail)
                        .Fact("sites-folder", r.File)
                        .Say("The Host " + r.RouteDetail + " names no site in the sites folder " +
                             r.File +
                             " (SITES), so the answer is 404 with the list of sites. Make a "
                             "folder of that name there, or address one of the sites listed.");
                case TRouteNote::SiteSettingsFile:
                    return TBuilder(TRequestCause::SiteSettingsFile)
                        .Fact("path", shown)
                        .Say(shown +
                             " names a site's own settings file, which is never served, so the "
                             "answer is 404.");
                case TRouteNote::HiddenPath:
                    return TBuilder(TRequestCause::HiddenPath)
                        .Fact("path", shown)
                        .Fact("file", r.File)
                        .Say(shown +
                             " holds a segment beginning with \".\", which the server "
                             "hides (HIDE_PRIVATE), so the answer is 404. Files such as "
                             ".env or .git are not served; only /.well-known/ is.");
                default:
                    return TBuilder(TRequestCause::NotFound)
                        .Fact("path", shown)
                        .Fact("file", r.File)
                        .Say("No file exists at " + r.File + " for " + shown +
                             ", so the answer is 404. Check the address and the file's name; "
                             "names are case-sensitive.");
            }
        case TRouteKind::MethodNotAllowed:
            return TBuilder(TRequestCause::MethodNotAllowed)
                .Fact("method", r.Method)
                .Fact("path", shown)
                .Say(r.Method + " asked for " + shown +
                     ", which is not a script, so the answer is 405: a file answers only " +
                     std::string(kAllowedFileMethods) +
                     ". Send the request to the script that handles it.");
        default:
            return {};
    }
}

// What a request that went to the front controller adds to its explanation:
// the script it reached and why.
std::string FrontControllerText(const TRequestRecord& r) {
    if (r.Note != TRouteNote::FrontController) return "";
    const std::string shown = r.Path.empty() ? r.Target : r.Path;
    return shown + " names no file or folder, so it went to the front controller " + r.RouteDetail +
           " (FALLBACK), " + r.File + ".";
}

TRequestExplanation WithFrontController(TRequestExplanation why, const TRequestRecord& r) {
    const std::string front = FrontControllerText(r);
    if (front.empty()) return why;
    why.Facts.push_back({"front-controller", r.File});
    why.Text = why.Text.empty() ? front : front + " " + why.Text;
    return why;
}

TRequestExplanation ExplainFailure(const TRequestRecord& r) {
    if (TRequestExplanation route = ExplainRoute(r); route.Failed()) return route;
    if (r.HasProgram)
        if (TRequestExplanation program = ExplainProgram(r); program.Failed()) return program;
    if (!r.FailureMessage.empty())
        return TBuilder(TRequestCause::ServerError)
            .Fact("message", r.FailureMessage)
            .Say("The server failed while answering: " + r.FailureMessage +
                 ". The answer is 500 with that message.");
    if (r.Status >= 400) {
        TBuilder b(TRequestCause::ErrorStatus);
        b.Fact("status", std::to_string(r.Status));
        if (r.Status == 503 && !r.HasProgram &&
            (r.Route == TRouteKind::PHP || r.Route == TRouteKind::Program))
            return b.Say(
                "No CGI child slot came free in time because too many scripts ran at "
                "once, so the answer is 503. Load the page again in a moment.");
        if (r.HasProgram)
            return b.Say("The program " + r.Program.Path + " answered " + StatusText(r.Status) +
                         " through its own Status line. Look at the script's logic for why it "
                         "chose that status.");
        return b.Say("The answer was " + StatusText(r.Status) + ".");
    }
    return {};
}

}  // namespace

std::string TRequestExplanation::Fact(std::string_view name) const {
    for (const TRequestFact& fact : Facts)
        if (fact.Name == name) return fact.Value;
    return "";
}

TRequestExplanation ExplainRequest(const TRequestRecord& r) {
    return WithFrontController(ExplainFailure(r), r);
}

uint64_t FindFailedRequest(const TRequestRecordRing& ring, std::string_view target,
                           int64_t sinceUnixMs, std::string_view decodedPath) {
    // Records stand in the order their requests ended, not began, so an older
    // one is no sign that the rest are older too.
    const auto records = ring.Records();
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const TRequestRecord& r = **it;
        const bool same = r.Target == target || (!decodedPath.empty() && r.Path == decodedPath);
        if (r.TimeUnixMs < sinceUnixMs || !same) continue;
        return ExplainRequest(r).Failed() ? r.Id : 0;
    }
    return 0;
}

TPhpError FindPhpError(const std::vector<std::string>& errorLines) {
    TPhpError found;
    for (std::size_t i = 0; i < errorLines.size(); ++i) {
        const std::string& line = errorLines[i];
        std::size_t at = std::string::npos;
        for (const char* kind : {"Parse error:", "Fatal error:"}) {
            at = line.find(kind);
            if (at != std::string::npos) {
                found.Kind = std::string(kind, std::strlen(kind) - 1);
                break;
            }
        }
        if (at == std::string::npos) continue;
        found.Found = true;
        const std::string_view text =
            TrimView(std::string_view(line).substr(at + found.Kind.size() + 1));
        if (SplitOnLine(text, found.Message, found.File, found.Line)) return found;
        if (SplitColonLine(text, found.Message, found.File, found.Line)) {
            // An uncaught exception names its origin on a later "thrown in" line.
            for (std::size_t j = i + 1; j < errorLines.size(); ++j) {
                std::string ignored, file, number;
                const std::string_view later = TrimView(errorLines[j]);
                if (later.rfind("thrown", 0) == 0 &&
                    SplitOnLine(" " + std::string(later), ignored, file, number)) {
                    found.File = file;
                    found.Line = number;
                    break;
                }
            }
            return found;
        }
        found.Message = std::string(text);
        return found;
    }
    return found;
}

const char* CauseName(TRequestCause cause) {
    switch (cause) {
        case TRequestCause::None:
            return "none";
        case TRequestCause::PhpError:
            return "php-error";
        case TRequestCause::PhpCannotOpenScript:
            return "php-cannot-open-script";
        case TRequestCause::MissingExtension:
            return "missing-extension";
        case TRequestCause::NoHeaderBlock:
            return "no-header-block";
        case TRequestCause::TimedOut:
            return "time-out";
        case TRequestCause::Signalled:
            return "signal";
        case TRequestCause::ExitStatus:
            return "exit-status";
        case TRequestCause::NotExecutable:
            return "not-executable";
        case TRequestCause::NoInterpreterLine:
            return "no-interpreter-line";
        case TRequestCause::InterpreterNotFound:
            return "interpreter-not-found";
        case TRequestCause::CouldNotStart:
            return "could-not-start";
        case TRequestCause::ScriptNotFound:
            return "script-not-found";
        case TRequestCause::OutsideWebRoot:
            return "outside-web-root";
        case TRequestCause::CredentialsMissing:
            return "credentials-missing";
        case TRequestCause::CredentialsWrong:
            return "credentials-wrong";
        case TRequestCause::FolderWithoutIndex:
            return "folder-without-index";
        case TRequestCause::PrivateFolder:
            return "private-folder";
        case TRequestCause::HiddenPath:
            return "hidden-path";
        case TRequestCause::MethodNotAllowed:
            return "method-not-allowed";
        case TRequestCause::UnknownSite:
            return "unknown-site";
        case TRequestCause::SiteSettingsFile:
            return "site-settings-file";
        case TRequestCause::NotFound:
            return "not-found";
        case TRequestCause::BadRequest:
            return "bad-request";
        case TRequestCause::ServerError:
            return "server-error";
        case TRequestCause::ErrorStatus:
            return "error-status";
    }
    return "none";
}
