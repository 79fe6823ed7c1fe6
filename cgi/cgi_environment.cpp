#include "cgi/cgi_environment.h"

#include <cstdlib>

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

std::vector<std::string> BuildCGIEnvironment(const TCGIEnvironmentInput& in) {
    const TIdHeaderList& h = in.HeaderLines;
    const std::string contentType = h.ValueOf("Content-Type");
    const std::string contentLength = h.ValueOf("Content-Length");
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
    env.push_back(Entry("HTTP_CONTENT_TYPE", contentType));
    env.push_back(Entry("CONTENT_TYPE", contentType));
    env.push_back(Entry("URL", in.ScriptName));
    if (in.PHPSupport) {
        env.push_back(Entry("PHPRC", in.PHPIniPath));
        env.push_back(Entry("REDIRECT_STATUS", "200"));
        env.push_back(Entry("HTTP_REDIRECT_STATUS", "200"));
        env.push_back(Entry("REDIRECT_URL", in.RequestPath));
    }
    env.push_back(Entry("CONTENT_LENGTH", contentLength));
    env.push_back(Entry("HTTP_CONTENT_LENGTH", contentLength));
    env.push_back(Entry("SERVER_NAME", in.Host));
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
    env.push_back(Entry("REQUEST_URI", in.RequestPath));
    env.push_back(Entry("PATH_TRANSLATED", scriptFile));
    // The script, not the interpreter: php-cgi runs SCRIPT_FILENAME.
    env.push_back(Entry("SCRIPT_FILENAME", scriptFile));
    static constexpr struct {
        const char* name;
        const char* key;
    } kCopied[] = {
        {"HTTP_DATE", "DATE"},
        {"HTTP_CACHE_CONTROL", "CACHE_CONTROL"},
        {"HTTP_ACCEPT", "ACCEPT"},
        {"HTTP_FROM", "FROM"},
        {"HTTP_HOST", "HOST"},
        {"HTTP_IF_MODIFIED_SINCE", "IF-MODIFIED-SINCE"},
        {"HTTP_REFERER", "REFERER"},
        {"HTTP_CONTENT_ENCODING", "CONTENT-ENCODING"},
        {"HTTP_CONTENT_VERSION", "CONTENT-VERSION"},
        {"HTTP_DERIVED_FROM", "DERIVED-FROM"},
        {"HTTP_EXPIRES", "EXPIRES"},
        {"HTTP_TITLE", "TITLE"},
        {"HTTP_CONNECTION", "CONNECTION"},
        {"HTTP_AUTHORIZATION", "AUTHORIZATION"},
        {"HTTP_ACCEPT_LANGUAGE", "ACCEPT-LANGUAGE"},
        {"HTTP_ACCEPT_ENCODING", "ACCEPT-ENCODING"},
    };
    for (const auto& c : kCopied) env.push_back(Entry(c.name, CGIHeaderValueForKey(h, c.key)));
    env.push_back(Entry("HTTP_USER_AGENT", h.ValueOf("User-Agent")));
    env.push_back(Entry("HTTP_COOKIE", h.ValueOf("cookie")));
    env.push_back(Entry("SERVER_ADDR", in.LocalIP));
    env.push_back(Entry("DOCUMENT_ROOT", in.ADocumentRoot));
    env.push_back(Entry("SERVER_ADMIN", in.ServerAdmin));
    return env;
}

void ReadServerVariables(TCGIEnvironmentInput& input) {
    input.SystemRoot = ServerVariable("SystemRoot");
    input.ComSpec = ServerVariable("COMSPEC");
    input.WinDir = ServerVariable("WINDIR");
    input.Path = ServerVariable("PATH");
}
