#pragma once
// The host's client of the push relay: delivers push bodies to phones'
// relay registrations and deletes registrations, with signed requests.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Push/APNsDelivery.hpp"
#include "Push/RelayTransport.hpp"
#include "nuvik/push/PushRelay.hpp"

namespace nuvik::host::Push {

struct PushRelaySender {
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    std::string origin;
    std::string hostID;
    std::shared_ptr<RelayTransport> transport;
    Clock now;

    PushRelaySender(std::string origin, std::string hostID, std::shared_ptr<RelayTransport> transport,
                    Clock now = [] { return std::chrono::system_clock::now(); });

    // Blocks for the request; never throws.
    APNsDelivery push(std::string_view body, const PushRelayRegistration& registration) const;
    // True only when the relay confirmed the deletion. Blocks; never throws.
    bool unregister(const PushRelayRegistration& registration) const;

private:
    std::optional<RelayReply> send(std::string_view method, const std::string& path, std::string_view body,
                                   std::string_view key) const;
};

}  // namespace nuvik::host::Push
