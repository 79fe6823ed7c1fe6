#include "engine/tls_binding.h"

#include <memory>

#include "engine/platform/tls_transport.h"

void UseTls(TIdSocketHandle& binding, const std::string& certificateFile,
            const std::string& keyFile) {
    // Shared by every connection of the binding, and kept alive by them past
    // a new activation's context.
    auto context = std::make_shared<const platform::TTlsServerContext>(certificateFile, keyFile);
    binding.TransportFactory = [context](int socket, const TIdEndPoint& peer) {
        return std::unique_ptr<TIdTransport>(
            std::make_unique<TIdTlsTransport>(context, socket, peer));
    };
}
