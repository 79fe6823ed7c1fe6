#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/header_list.h"
#include "engine/text_list.h"

// Everything the CGI environment of one request is made from. The caller
// gathers it (the runner's properties, the connection's binding, the request
// record, the looked-up peer name, the few server variables that are passed on)
// so that building the block itself reads nothing else.
struct TCGIEnvironmentInput {
    // The server component's ServerSoftware; unset when the runner has no Server.
    std::optional<std::string> ServerSoftware;
    bool PHPSupport = true;
    std::string PHPIniPath;
    std::string ServerAdmin;
    // What PHP applications expect of the block, as RFC 3875 and the common
    // servers give it: every request header as HTTP_*, rows of missing
    // headers left out, REQUEST_URI the target as sent, SERVER_NAME without
    // the port, REMOTE_PORT. Off, the block is the described one.
    bool Application = false;

    std::string AScript;  // the program that will be started
    // The file the request runs (SCRIPT_FILENAME, PATH_TRANSLATED), the URL
    // prefix naming it (SCRIPT_NAME, URL) and the path after that prefix
    // (PATH_INFO, empty when there is none). The interpreter is told the file
    // itself, so it never walks the path to find another one.
    std::string ScriptFile;
    std::string ScriptName;
    std::string PathInfo;
    std::string LocalIP;  // the accepted connection's own address and port
    int LocalPort = 0;
    // The connection speaks TLS: HTTPS=on and REQUEST_SCHEME=https are
    // written (after SERVER_ADMIN); on plain connections neither is.
    bool Secure = false;

    std::string RequestMethod;
    std::string RequestPath;
    std::string RequestTarget;  // as the request line sent it, query included
    int RemotePort = 0;
    std::string ProtocolVersion;
    std::string ClientAddress;
    std::string Host;
    // The target's text after its first "?", undecoded, for every method.
    std::string QueryString;
    TIdHeaderList HeaderLines;  // "Name: value" lines as received
    // The length of the body as read (a chunked body decoded), 0 for none.
    int64_t BodyLength = 0;
    std::string RemoteHost;  // the peer's name, or its address when it has none

    std::string ADocumentRoot;

    // Copies of the server's own environment; nothing else of it reaches a child.
    std::string SystemRoot;
    std::string ComSpec;
    std::string WinDir;
    std::string Path;
};

// The entries "NAME=value" in their fixed order. A value is cut at its first
// NUL byte, so no outside text can end an entry early and smuggle in another.
// In the application mode the described rows keep their order, those of
// headers the request lacks left out, and REMOTE_PORT and then every other
// request header follow them.
std::vector<std::string> BuildCGIEnvironment(const TCGIEnvironmentInput& input);

// Fills SystemRoot, ComSpec, WinDir and Path from this process's environment.
void ReadServerVariables(TCGIEnvironmentInput& input);

// The lookup with fallbacks used for the copied request headers: key, then key
// without a leading "HTTP_", then that with "_" turned into "-".
std::string CGIHeaderValueForKey(const TIdHeaderList& lines, std::string_view key);

// The request target of a request line ("GET /a?b HTTP/1.1" gives "/a?b").
std::string RequestTargetOf(std::string_view requestLine);
