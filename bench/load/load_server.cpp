// A stand-in for veskara-server while the load script runs: the engine's HTTP server on
// 127.0.0.1 with a handler that serves files of a web root and runs ".exe" files there as CGI
// children. Prints its port on standard output once it listens, then runs until stdin closes.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "cgi/cgi_runner.h"
#include "engine/base/exceptions.h"
#include "engine/http_server.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: load_server <web root>\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const std::string root = argv[1];
    auto server = std::make_shared<TIdHTTPServer>();
    TidCGIRunner runner;
    runner.ChangeSettings(
        [&](TCGIRunnerSettings& s) { s.ServerSoftware = server->ServerSoftware; });
    server->Bindings.Add("127.0.0.1", 0);
    server->OnCommandGet = [&](TIdPeerThread& thread, TIdHTTPRequestInfo& request,
                               TIdHTTPResponseInfo& response) {
        const std::string& path = request.RequestPath;
        if (path.find("..") != std::string::npos) {
            response.SetStatus(403);
            return;
        }
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".exe") == 0) {
            runner.RunScript(root + path, thread, request, response, root, "");
            return;
        }
        if (path == "/") {
            response.BodyText = "<html><body>veskara load page</body></html>";
            return;
        }
        server->StreamFile(thread, response, root + path);
    };
    server->SetActive(true);
    std::cout << server->Bindings[0].Port << std::endl;
    char c;
    while (read(0, &c, 1) > 0) {
    }
    server->SetActive(false);
    return 0;
}
