#include "cgi/cgi_environment.h"

#include <cstdlib>
#include <unordered_map>

namespace {

// Anything after a NUL would start a new entry in the block (and execve would
// cut it there anyway), so a value never reaches past its first NUL.
std::string Entry(std::string_view name, std::string_view value) {
    const std::size_t nul = value.find('\0');
    if (nul != std::string_view::npos) value = value.substr(0, nul);
    std::string entry;
    entry.reserve(name.size() + 1 + value.size());
    entry.append(name).append("=").append(value);
    return entry;
}

std::string ServerVariable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The rows a request header gives, with the header each is read from. Every
// header whose HTTP_ name is one of these (or another row of the block)
// reaches the script only through its row.
struct TCopiedRow {
    const char* Name;
    const char* Key;     // the described lookup key
    const char* Header;  // the header's own name
};
constexpr TCopiedRow kCopied[] = {
    {"HTTP_DATE", "DATE", "Date"},
    {"HTTP_CACHE_CONTROL", "CACHE_CONTROL", "Cache-Control"},
    {"HTTP_ACCEPT", "ACCEPT", "Accept"},
    {"HTTP_FROM", "FROM", "From"},
    {"HTTP_HOST", "HOST", "Host"},
    {"HTTP_IF_MODIFIED_SINCE", "IF-MODIFIED-SINCE", "If-Modified-Since"},
    {"HTTP_REFERER", "REFERER", "Referer"},
    {"HTTP_CONTENT_ENCODING", "CONTENT-ENCODING", "Content-Encoding"},
    {"HTTP_CONTENT_VERSION", "CONTENT-VERSION", "Content-Version"},
    {"HTTP_DERIVED_FROM", "DERIVED-FROM", "Derived-From"},
    {"HTTP_EXPIRES", "EXPIRES", "Expires"},
    {"HTTP_TITLE", "TITLE", "Title"},
    {"HTTP_CONNECTION", "CONNECTION", "Connection"},
    {"HTTP_AUTHORIZATION", "AUTHORIZATION", "Authorization"},
    {"HTTP_ACCEPT_LANGUAGE", "ACCEPT-LANGUAGE", "Accept-Language"},
    {"HTTP_ACCEPT_ENCODING", "ACCEPT-ENCODING", "Accept-Encoding"},
};

bool IsTokenChar(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

// The HTTP_ name of a header, or "" for a name that must not reach a script:
// one with "_" (it could pose as the header spelt with "-") or with anything
// outside a token, and Proxy, which programs read as their proxy setting.
std::string HttpVariableName(std::string_view name) {
    if (name.empty()) return "";
    std::string out = "HTTP_";
    for (char c : name) {
        if (c == '_' || !IsTokenChar(c)) return "";
        out.push_back(c == '-' ? '_' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c);
    }
    return out == "HTTP_PROXY" ? "" : out;
}

// Every line of the header joined, as one value; false when there is none.
bool JoinedValue(const TIdHeaderList& h, std::string_view header, std::string_view joint,
                 std::string& value) {
    TStringList values;
    h.CollectValues(header, &values);
    if (values.Count() == 0) return false;
    value = values[0];
    for (std::size_t i = 1; i < values.Count(); ++i) value.append(joint).append(values[i]);
    return true;
}

// The host of a Host value: without its port, an IPv6 literal with its brackets.
std::string HostWithoutPort(std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        return std::string(close == std::string_view::npos ? host : host.substr(0, close + 1));
    }
    return std::string(host.substr(0, host.find(':')));
}

std::string AddressAsHost(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

bool IsRowName(const std::string& name) {
    static const std::unordered_map<std::string, bool> kRows = [] {
        std::unordered_map<std::string, bool> rows;
        for (const auto& c : kCopied) rows[c.Name] = true;
        for (const char* n : {"HTTP_CONTENT_TYPE", "HTTP_CONTENT_LENGTH", "HTTP_REDIRECT_STATUS",
                              "HTTP_USER_AGENT", "HTTP_COOKIE"})
            rows[n] = true;
        return rows;
    }();
    return kRows.count(name) != 0;
}

// Every request header that has no row of its own, in the order of its first
// line, repeated lines joined with ", ".
void AppendOtherHeaders(const TIdHeaderList& h, std::vector<std::string>& env) {
    std::vector<std::pair<std::string, std::string>> found;
    std::unordered_map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < h.Count(); ++i) {
        const std::string& line = h[i];
        if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = HttpVariableName(std::string_view(line).substr(0, colon));
        if (name.empty() || IsRowName(name)) continue;
        std::string value = h.ValueAt(static_cast<int>(i));
        const auto [it, added] = at.emplace(name, found.size());
        if (added)
            found.emplace_back(std::move(name), std::move(value));
        else
            found[it->second].second.append(", ").append(value);
    }
    for (const auto& [name, value] : found) env.push_back(Entry(name, value));
}

}  // namespace

std::string CGIHeaderValueForKey(const TIdHeaderList& lines, std::string_view key) {
    std::string value = lines.ValueOf(key);
    if (!value.empty()) return value;
    std::string bare(key);
    if (bare.rfind("HTTP_", 0) == 0) bare.erase(0, 5);
    value = lines.ValueOf(bare);
    if (!value.empty()) return value;
    for (char& c : bare)
        if (c == '_') c = '-';
    return lines.ValueOf(bare);
}

std::string RequestTargetOf(std::string_view requestLine) {
    const std::size_t start = requestLine.find(' ');
    if (start == std::string_view::npos) return "";
    const std::string_view rest = requestLine.substr(start + 1);
    return std::string(rest.substr(0, rest.find(' ')));
}

std::vector<std::string> BuildCGIEnvironment(const TCGIEnvironmentInput& in) {
    const TIdHeaderList& h = in.HeaderLines;
    const bool app = in.Application;
    const bool hasContentType = !app || h.IndexOfHeader("Content-Type") >= 0;
    const bool lengthSent = h.IndexOfHeader("Content-Length") >= 0;
    // A chunked body has no length line; PHP reads only as much of the input
    // as CONTENT_LENGTH says, so the decoded length stands in for it.
    const bool chunked = app && !lengthSent && in.BodyLength > 0;
    const bool hasContentLength = !app || lengthSent || chunked;
    const std::string contentType = h.ValueOf("Content-Type");
    const std::string contentLength =
        chunked ? std::to_string(in.BodyLength) : h.ValueOf("Content-Length");
    // php-cgi drops PATH_INFO when REDIRECT_URL is set and SCRIPT_FILENAME
    // names a file; given the path info behind the file, it walks back to the
    // file and keeps the rest as PATH_INFO. The walk cannot end anywhere else:
    // nothing can exist below a regular file, so the file is the only prefix
    // of that path that does.
    const bool walked = in.PHPSupport && in.AScript != in.ScriptFile && !in.PathInfo.empty();
    const std::string scriptFile = walked ? in.ScriptFile + in.PathInfo : in.ScriptFile;

    std::vector<std::string> env;
    env.reserve(48);
    if (in.ServerSoftware) env.push_back(Entry("SERVER_SOFTWARE", *in.ServerSoftware));
    if (hasContentType) {
        env.push_back(Entry("HTTP_CONTENT_TYPE", contentType));
        env.push_back(Entry("CONTENT_TYPE", contentType));
    }
    env.push_back(Entry("URL", in.ScriptName));
    if (in.PHPSupport) {
        env.push_back(Entry("PHPRC", in.PHPIniPath));
        env.push_back(Entry("REDIRECT_STATUS", "200"));
        env.push_back(Entry("HTTP_REDIRECT_STATUS", "200"));
        env.push_back(Entry("REDIRECT_URL", in.RequestPath));
    }
    if (hasContentLength) {
        env.push_back(Entry("CONTENT_LENGTH", contentLength));
        env.push_back(Entry("HTTP_CONTENT_LENGTH", contentLength));
    }
    if (!app)
        env.push_back(Entry("SERVER_NAME", in.Host));
    else
        env.push_back(Entry(
            "SERVER_NAME", in.Host.empty() ? AddressAsHost(in.LocalIP) : HostWithoutPort(in.Host)));
    env.push_back(Entry("SERVER_PROTOCOL", in.ProtocolVersion));
    env.push_back(Entry("SERVER_PORT", std::to_string(in.LocalPort)));
    env.push_back(Entry("GATEWAY_INTERFACE", "CGI/1.1"));
    env.push_back(Entry("REQUEST_METHOD", in.RequestMethod));
    env.push_back(Entry("SCRIPT_NAME", in.ScriptName));
    // Written for every method: a form posted to "x.php?id=7" reads id from
    // the query and its fields from the body.
    env.push_back(Entry("QUERY_STRING", in.QueryString));
    env.push_back(Entry("REMOTE_ADDR", in.ClientAddress));
    env.push_back(Entry("REMOTE_HOST", in.RemoteHost));
    env.push_back(Entry("SystemRoot", in.SystemRoot));
    env.push_back(Entry("COMSPEC", in.ComSpec));
    env.push_back(Entry("WINDIR", in.WinDir));
    env.push_back(Entry("PATH", in.Path));
    env.push_back(Entry("PATH_INFO", in.PathInfo));
    env.push_back(Entry("REQUEST_URI", app ? in.RequestTarget : in.RequestPath));
    env.push_back(Entry("PATH_TRANSLATED", scriptFile));
    // The script, not the interpreter: php-cgi runs SCRIPT_FILENAME.
    env.push_back(Entry("SCRIPT_FILENAME", scriptFile));
    std::string value;
    for (const auto& c : kCopied) {
        if (!app)
            env.push_back(Entry(c.Name, CGIHeaderValueForKey(h, c.Key)));
        else if (JoinedValue(h, c.Header, ", ", value))
            env.push_back(Entry(c.Name, value));
    }
    if (!app)
        env.push_back(Entry("HTTP_USER_AGENT", h.ValueOf("User-Agent")));
    else if (JoinedValue(h, "User-Agent", ", ", value))
        env.push_back(Entry("HTTP_USER_AGENT", value));
    // A client that splits its cookies over several lines means them all.
    if (!app)
        env.push_back(Entry("HTTP_COOKIE", h.ValueOf("cookie")));
    else if (JoinedValue(h, "Cookie", "; ", value))
        env.push_back(Entry("HTTP_COOKIE", value));
    env.push_back(Entry("SERVER_ADDR", in.LocalIP));
    env.push_back(Entry("DOCUMENT_ROOT", in.ADocumentRoot));
    env.push_back(Entry("SERVER_ADMIN", in.ServerAdmin));
    if (in.Secure) {
        env.push_back(Entry("HTTPS", "on"));
        env.push_back(Entry("REQUEST_SCHEME", "https"));
    }
    if (app) {
        env.push_back(Entry("REMOTE_PORT", std::to_string(in.RemotePort)));
        AppendOtherHeaders(h, env);
    }
    return env;
}

void ReadServerVariables(TCGIEnvironmentInput& input) {
    input.SystemRoot = ServerVariable("SystemRoot");
    input.ComSpec = ServerVariable("COMSPEC");
    input.WinDir = ServerVariable("WINDIR");
    input.Path = ServerVariable("PATH");
}
