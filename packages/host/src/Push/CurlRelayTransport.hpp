#pragma once
// The relay transport over libcurl: a fresh handle per request, so nothing
// (cookies, connections, cache) is shared between requests or kept on disk.
#include <chrono>

#include "Push/RelayTransport.hpp"

namespace nuvik::host::Push {

class CurlRelayTransport final : public RelayTransport {
public:
    struct Options {
        // Longest wait for a connection or for the next bytes of a reply.
        std::chrono::milliseconds dataTimeout{15'000};
        // Relay origins are https; plain http serves only loopback stubs.
        bool allowPlainHTTP = false;
    };

    CurlRelayTransport();
    explicit CurlRelayTransport(Options options);

    std::expected<RelayReply, RelayTransportError> send(const RelayRequest& request) override;

private:
    Options options_;
};

}  // namespace nuvik::host::Push
