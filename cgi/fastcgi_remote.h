#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "cgi/fastcgi_backend.h"
#include "cgi/fastcgi_connection.h"

// A FastCGI server that runs on its own, such as a php-fpm pool: requests go
// to its address on kept connections, as many at once as the server's
// connection threads send. On a time-out the request is aborted and its
// connection closed; that server's script may run on.
class TFastCGIRemote : public TFastCGIBackend {
  public:
    explicit TFastCGIRemote(TFastCGIAddress address);

    TFastCGIResult Run(const TFastCGIRequest& request) override;
    std::string Describe() const override;
    std::string ErrorSource() const override;

  private:
    TFastCGIAddress FAddress;
    // Guards the idle connections and the count; one in use belongs to its
    // request alone.
    std::mutex FLock;
    std::vector<std::unique_ptr<TFastCGIConnection>> FIdle;
    // Requests running on connections opened for them, whose server may not
    // have a child free for them yet.
    int FFreshRunning = 0;
};
