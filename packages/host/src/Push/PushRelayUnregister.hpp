#pragma once
// Asks the push relay to forget a device's registration when the device is revoked.
#include <memory>
#include <optional>

#include "Config/HostConfig.hpp"
#include "Push/RelayTransport.hpp"
#include "nuvik/push/PushRelay.hpp"

namespace nuvik::host::Push {

// True only when the relay confirmed the deletion. Never throws. Blocks for
// the request (at most about a minute).
bool unregisterAtRelay(const std::optional<nuvik::PushRelayRegistration>& registration, const HostConfig& config);

// The same through the given transport.
bool unregisterAtRelay(const std::optional<nuvik::PushRelayRegistration>& registration, const HostConfig& config,
                       std::shared_ptr<RelayTransport> transport);

}  // namespace nuvik::host::Push
