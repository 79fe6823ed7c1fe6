#pragma once

#include <string>

#include "engine/tcp_server.h"

// Makes a binding's connections speak TLS with this certificate (PEM, chain
// after it) and key: each accepted socket is wrapped, and its handshake runs
// on the connection's own thread within the header's time, before the first
// request is read. The files are read here, once; raises EIdTlsError (an
// EIdException) naming the file that cannot be used.
void UseTls(TIdSocketHandle& binding, const std::string& certificateFile,
            const std::string& keyFile);
