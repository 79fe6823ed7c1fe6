#include "server/request_curl.h"

#include "engine/strings.h"

namespace {

std::string_view HeaderName(std::string_view line) {
    std::string_view name = line.substr(0, line.find(':'));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    return name;
}

bool LeftOut(std::string_view line) {
    const std::string_view name = HeaderName(line);
    // curl reads the headers of a file for a value that begins with "@"; no
    // header name begins so.
    return SameText(name, "Authorization") || SameText(name, "Proxy-Authorization") ||
           SameText(name, "Content-Length") || line.substr(0, 1) == "@";
}

}  // namespace

std::string ShellQuoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string CurlCommand(const TRequestRecord& r, std::string_view baseUrl) {
    std::string command = "curl --path-as-is";
    if (r.Version == "HTTP/1.0") command += " --http1.0";
    if (r.Method == "HEAD")
        command += " --head";
    else if (!r.Method.empty() && r.Method != "GET")
        command += " -X " + ShellQuoted(r.Method);
    for (const std::string& line : r.RequestHeaders.Lines)
        if (!LeftOut(line)) command += " -H " + ShellQuoted(line);
    std::string note;
    const std::string& body = r.RequestBody.Text;
    if (r.RequestBody.CutBytes > 0 || body.find('\0') != std::string::npos) {
        note = " # the body (" + std::to_string(r.RequestBody.TotalBytes()) +
               " bytes) cannot be given here";
    } else if (!body.empty()) {
        // Unlike --data-binary, a body that begins with "@" is sent, not a file read.
        command += " --data-raw " + ShellQuoted(body);
    }
    // A target that does not begin with "/" ("@host/", an absolute URL) would
    // change the URL's host; it goes to curl as the target it was.
    std::string target = r.Target.empty() ? std::string("/") : r.Target;
    if (target[0] != '/') {
        command += " --request-target " + ShellQuoted(target);
        target = "/";
    }
    command += " " + ShellQuoted(std::string(baseUrl) + target);
    return command + note;
}
