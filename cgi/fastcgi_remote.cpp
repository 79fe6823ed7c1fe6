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
    if (!connection) connection = std::make_unique<TFastCGIConnection>(FAddress);
    TFastCGIResult result = SendFastCGIRequest(*connection, request, TFastCGIReuse::Kept);
    if (result.Outcome == TFastCGIOutcome::NotSent) result.Outcome = TFastCGIOutcome::Failed;
    if (connection->IsOpen()) {
        std::lock_guard lock(FLock);
        FIdle.push_back(std::move(connection));
    }
    return result;
}
