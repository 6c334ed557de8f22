#include "Push/PushRelayUnregister.hpp"

#include "Push/CurlRelayTransport.hpp"
#include "Push/PushRelayHostID.hpp"
#include "Push/PushRelaySender.hpp"

namespace nuvik::host::Push {

bool unregisterAtRelay(const std::optional<nuvik::PushRelayRegistration>& registration, const HostConfig& config) {
    try {
        return unregisterAtRelay(registration, config, std::make_shared<CurlRelayTransport>());
    } catch (...) {
        return false;
    }
}

bool unregisterAtRelay(const std::optional<nuvik::PushRelayRegistration>& registration, const HostConfig& config,
                       std::shared_ptr<RelayTransport> transport) {
    try {
        if (!registration || registration->relay != config.pushRelayOrigin) return false;
        // Only read: a host that never used the relay has no id the relay could
        // know, and revoking must not leave a new file behind.
        auto hostID = PushRelayHostID::read(config.dataDirectory);
        if (!hostID) return false;
        PushRelaySender sender(config.pushRelayOrigin, *hostID, std::move(transport));
        return sender.unregister(*registration);
    } catch (...) {
        return false;
    }
}

}  // namespace nuvik::host::Push
