#pragma once

#include <string>

#include "cgi/fastcgi_client.h"

// Where the CGI runner sends PHP requests instead of starting a php-cgi for
// each: the built-in worker pool or a FastCGI server that runs elsewhere.
// Run may be called from any number of connection threads at once.
class TFastCGIBackend {
  public:
    virtual ~TFastCGIBackend() = default;

    // Runs one request to its end. Besides the client's outcomes it can
    // answer Busy: no responder was free within the waiting time.
    virtual TFastCGIResult Run(const TFastCGIRequest& request) = 0;

    // Names the responder in error pages and log lines, before the Reason
    // of a failed result.
    virtual std::string Describe() const = 0;
    // Put before each standard error line in the log, so that no line a
    // script wrote can pass for one of the server's.
    virtual std::string ErrorSource() const = 0;
};
