#pragma once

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

    std::string AScript;  // the program that will be started
    std::string LocalIP;  // the accepted connection's own address and port
    int LocalPort = 0;

    std::string RequestMethod;
    std::string RequestPath;
    std::string ProtocolVersion;
    std::string ClientAddress;
    std::string Host;
    std::string RawParamText;
    TIdHeaderList HeaderLines;  // "Name: value" lines as received
    std::string RemoteHost;     // the peer's name, or its address when it has none

    std::string ADocumentRoot;
    std::string APathInfo;
    // Base for a relative document root when the translated path is expanded.
    std::string CurrentFolder = "/";
    // Whether the translated path names an existing file: a PHP request whose
    // document is the script itself gets an empty PATH_INFO.
    bool TranslatedPathIsFile = false;

    // Copies of the server's own environment; nothing else of it reaches a child.
    std::string SystemRoot;
    std::string ComSpec;
    std::string WinDir;
    std::string Path;
};

// The entries "NAME=value" in their fixed order. A value is cut at its first
// NUL byte, so no outside text can end an entry early and smuggle in another.
std::vector<std::string> BuildCGIEnvironment(const TCGIEnvironmentInput& input);

// The entries each followed by a NUL byte, then one more NUL.
std::string CGIEnvironmentBlock(const std::vector<std::string>& entries);

// Fills SystemRoot, ComSpec, WinDir and Path from this process's environment
// and CurrentFolder from its working folder.
void ReadServerVariables(TCGIEnvironmentInput& input);

// RequestPath up to and including the first ".EXE" (any case), else all of it.
std::string CGIScriptURL(std::string_view requestPath);

// Root and path joined as they stand and expanded lexically: relative against
// currentFolder, "." and ".." and repeated "/" collapse, ".." stops at "/".
std::string CGITranslatedPath(std::string_view documentRoot, std::string_view requestPath,
                              std::string_view currentFolder);

// The lookup with fallbacks used for the copied request headers: key, then key
// without a leading "HTTP_", then that with "_" turned into "-".
std::string CGIHeaderValueForKey(const TIdHeaderList& lines, std::string_view key);
