#pragma once

#include <memory>

#include "shell/server_window.h"
#include "tests/shell/support/qt_application.h"

// A server window over folder, which holds its server.conf: it lists no
// network addresses of the machine and logs to folder's logs/server.log.
std::unique_ptr<TfmHTTPServerMain> ServerWindowOver(const TTempFolder& folder);
// Shows the window at width x height and switches it on at a port the system
// picks: the port it listens on, 0 when it did not switch on.
int SwitchOnAtAFreePort(TfmHTTPServerMain& window, int width, int height);
