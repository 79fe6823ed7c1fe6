#include "server/request_curl.h"

#include <vector>

#include "engine/strings.h"

namespace {

std::string_view HeaderName(std::string_view line) {
    std::string_view name = line.substr(0, line.find(':'));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    return name;
}

std::string_view HeaderValue(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    return value;
}

bool IsCredentials(std::string_view line) {
    const std::string_view name = HeaderName(line);
    return SameText(name, "Authorization") || SameText(name, "Proxy-Authorization");
}

bool LeftOut(std::string_view line) {
    // curl reads the headers of a file for a value that begins with "@"; no
    // header name begins so.
    return IsCredentials(line) || SameText(HeaderName(line), "Content-Length") ||
           line.substr(0, 1) == "@";
}

bool IsBasic(std::string_view line) {
    const std::string_view value = HeaderValue(line);
    return SameText(HeaderName(line), "Authorization") && value.size() >= 5 &&
           SameText(value.substr(0, 5), "Basic");
}

}  // namespace

std::string ShellQuoted(std::string_view text) {
    bool printable = true;
    for (unsigned char c : text) printable = printable && c >= 0x20 && c < 0x7f;
    if (printable) {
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
    // Pasted into a terminal, a control byte acts before the shell sees the quote
    // (Ctrl-C drops the line, ESC [201~ ends a bracketed paste), so the command
    // itself holds printable ASCII only and the shell puts the bytes back.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string quoted = "$'";
    for (unsigned char c : text) {
        if (c == '\'' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            quoted += static_cast<char>(c);
        } else {
            quoted += "\\x";
            quoted += kHex[c >> 4];
            quoted += kHex[c & 15];
        }
    }
    quoted += '\'';
    return quoted;
}

std::string CurlCommand(const TRequestRecord& r, std::string_view baseUrl) {
    // The shell cannot give a NUL byte in an argument: such an argument is left
    // out and the comment at the end says so.
    const auto hasNul = [](std::string_view text) {
        return text.find('\0') != std::string_view::npos;
    };
    std::vector<std::string> notes;
    // -g: curl would read "[1-3]" or "{a,b}" in the URL as a list of URLs to ask.
    std::string command = "curl --path-as-is -g";
    if (r.Version == "HTTP/1.0") command += " --http1.0";
    if (r.Method == "HEAD")
        command += " --head";
    else if (!r.Method.empty() && r.Method != "GET")
        command += " -X " + ShellQuoted(r.Method);
    bool basicMasked = false;
    bool otherCredentials = false;
    std::size_t nulHeaders = 0;
    for (const std::string& line : r.RequestHeaders.Lines) {
        if (IsCredentials(line)) {
            if (IsBasic(line))
                basicMasked = true;
            else
                otherCredentials = true;
        }
        if (LeftOut(line)) continue;
        if (hasNul(line)) {
            ++nulHeaders;
            continue;
        }
        command += " -H " + ShellQuoted(line);
    }
    if (basicMasked) {
        const std::string user =
            r.CredentialUser.empty() || hasNul(r.CredentialUser) ? "USER" : r.CredentialUser;
        command += " -u " + ShellQuoted(user + ":PASSWORD");
        notes.push_back("PASSWORD stands for the password, which was masked");
    }
    if (otherCredentials) notes.push_back("the credentials header was masked and left out");
    if (nulHeaders > 0)
        notes.push_back(std::to_string(nulHeaders) +
                        " header line(s) holding a NUL byte cannot be given here");
    const std::string& body = r.RequestBody.Text;
    if (r.RequestBody.CutBytes > 0 || hasNul(body)) {
        notes.push_back("the body (" + std::to_string(r.RequestBody.TotalBytes()) +
                        " bytes) cannot be given here");
    } else if (!body.empty()) {
        // Unlike --data-binary, a body that begins with "@" is sent, not a file read.
        command += " --data-raw " + ShellQuoted(body);
    }
    // A target that does not begin with "/" ("@host/", an absolute URL) would
    // change the URL's host; it goes to curl as the target it was.
    std::string target = r.Target.empty() ? std::string("/") : r.Target;
    if (hasNul(target)) {
        notes.push_back(
            "the target holds a NUL byte and cannot be given here; \"/\" stands for it");
        target = "/";
    }
    if (target[0] != '/') {
        command += " --request-target " + ShellQuoted(target);
        target = "/";
    }
    command += " " + ShellQuoted(std::string(baseUrl) + target);
    for (std::size_t i = 0; i < notes.size(); ++i) command += (i == 0 ? " # " : "; ") + notes[i];
    return command;
}
