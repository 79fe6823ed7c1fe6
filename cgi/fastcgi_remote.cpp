#include "cgi/fastcgi_remote.h"

TFastCGIRemote::TFastCGIRemote(TFastCGIAddress address) : FAddress(std::move(address)) {}

std::string TFastCGIRemote::Describe() const {
    return "the FastCGI server at " + FAddress.Text;
}

std::string TFastCGIRemote::ErrorSource() const {
    return "FastCGI " + FAddress.Text;
}

TFastCGIResult TFastCGIRemote::Run(const TFastCGIRequest& request) {
    std::unique_ptr<TFastCGIConnection> connection;
    {
        std::lock_guard lock(FLock);
        if (!FIdle.empty()) {
            connection = std::move(FIdle.back());
            FIdle.pop_back();
        }
    }
    const bool fresh = !connection;
    if (fresh) {
        connection = std::make_unique<TFastCGIConnection>(FAddress);
        std::lock_guard lock(FLock);
        ++FFreshRunning;
    }
    TFastCGIResult result = SendFastCGIRequest(*connection, request, TFastCGIReuse::Kept);
    if (result.Outcome == TFastCGIOutcome::NotSent) result.Outcome = TFastCGIOutcome::Failed;
    {
        std::lock_guard lock(FLock);
        if (fresh) --FFreshRunning;
        // A server such as php-fpm gives each connection one child until it
        // closes: kept idle here while another request waits on a connection
        // of its own, this one could hold the child that request needs until
        // its time-out. So it is kept only while no new connection waits.
        if (connection->IsOpen() && FFreshRunning == 0) FIdle.push_back(std::move(connection));
    }
    return result;
}
