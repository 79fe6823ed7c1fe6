#include "cgi/cgi_environment.h"

#include <cstdlib>

#include "engine/platform/file_system.h"
#include "engine/strings.h"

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

std::string CGIScriptURL(std::string_view requestPath) {
    const std::size_t at = UpperCase(requestPath).find(".EXE");
    if (at == std::string::npos) return std::string(requestPath);
    return std::string(requestPath.substr(0, at + 4));
}

std::string CGITranslatedPath(std::string_view documentRoot, std::string_view requestPath,
                              std::string_view currentFolder) {
    std::string joined(documentRoot);
    joined.append(requestPath);
    if (joined.empty() || joined[0] != '/') joined = std::string(currentFolder) + "/" + joined;
    return ExpandFileName(joined);
}

std::vector<std::string> BuildCGIEnvironment(const TCGIEnvironmentInput& in) {
    const TIdHeaderList& h = in.HeaderLines;
    const std::string scriptURL = CGIScriptURL(in.RequestPath);
    const std::string translated =
        CGITranslatedPath(in.ADocumentRoot, in.RequestPath, in.CurrentFolder);
    const std::string contentType = h.ValueOf("Content-Type");
    const std::string contentLength = h.ValueOf("Content-Length");

    // An interpreter run (the script is not the document itself) whose document
    // names the script file gets no PATH_INFO: php-cgi would otherwise append it
    // to the script's name. A path that goes on past the script keeps it, and
    // php-cgi splits it itself.
    const bool interpreterRun = in.AScript != translated;
    std::string pathInfo = in.APathInfo;
    if (pathInfo.empty())
        pathInfo = (interpreterRun && in.TranslatedPathIsFile) ? "" : in.RequestPath;

    std::vector<std::string> env;
    env.reserve(48);
    if (in.ServerSoftware) env.push_back(Entry("SERVER_SOFTWARE", *in.ServerSoftware));
    env.push_back(Entry("HTTP_CONTENT_TYPE", contentType));
    env.push_back(Entry("CONTENT_TYPE", contentType));
    env.push_back(Entry("URL", scriptURL));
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
    env.push_back(Entry("SCRIPT_NAME", scriptURL));
    if (in.RequestMethod != "POST") env.push_back(Entry("QUERY_STRING", in.RawParamText));
    env.push_back(Entry("REMOTE_ADDR", in.ClientAddress));
    env.push_back(Entry("REMOTE_HOST", in.RemoteHost));
    env.push_back(Entry("SystemRoot", in.SystemRoot));
    env.push_back(Entry("COMSPEC", in.ComSpec));
    env.push_back(Entry("WINDIR", in.WinDir));
    env.push_back(Entry("PATH", in.Path));
    env.push_back(Entry("PATH_INFO", pathInfo));
    env.push_back(Entry("REQUEST_URI", in.RequestPath));
    env.push_back(Entry("PATH_TRANSLATED", translated));
    // The translated path, not the interpreter: php-cgi runs SCRIPT_FILENAME.
    env.push_back(Entry("SCRIPT_FILENAME", translated));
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

std::string CGIEnvironmentBlock(const std::vector<std::string>& entries) {
    std::string block;
    for (const auto& entry : entries) {
        block.append(entry);
        block.push_back('\0');
    }
    block.push_back('\0');
    return block;
}

void ReadServerVariables(TCGIEnvironmentInput& input) {
    input.SystemRoot = ServerVariable("SystemRoot");
    input.ComSpec = ServerVariable("COMSPEC");
    input.WinDir = ServerVariable("WINDIR");
    input.Path = ServerVariable("PATH");
    TryGetCurrentDir(input.CurrentFolder);
}
