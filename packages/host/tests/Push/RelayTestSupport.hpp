#pragma once
// A scripted relay transport that records what it is asked to send, and
// well-formed relay credentials.
#include <array>
#include <cstdint>
#include <expected>
#include <mutex>
#include <vector>

#include "Push/RelayTransport.hpp"
#include "nuvik/push/PushRelay.hpp"

namespace nuvik::host::testing {

class RecordingRelayTransport final : public Push::RelayTransport {
public:
    explicit RecordingRelayTransport(std::expected<Push::RelayReply, Push::RelayTransportError> answer =
                                         Push::RelayReply{200, ""})
        : answer_(std::move(answer)) {}

    std::expected<Push::RelayReply, Push::RelayTransportError> send(const Push::RelayRequest& request) override {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        return answer_;
    }
    std::vector<Push::RelayRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::expected<Push::RelayReply, Push::RelayTransportError> answer_;
    mutable std::mutex mutex_;
    std::vector<Push::RelayRequest> requests_;
};

inline std::array<std::uint8_t, 32> relayKeyBytes() {
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return key;
}

inline PushRelayRegistration relayRegistration(std::string relay = std::string(PushRelayOrigin::production)) {
    std::array<std::uint8_t, 16> handle{};
    for (std::size_t i = 0; i < handle.size(); ++i) handle[i] = static_cast<std::uint8_t>(200 - i * 5);
    return {std::move(relay), PushRelaySignature::base64URL(handle), PushRelaySignature::base64URL(relayKeyBytes()),
            PushEnvironment::sandbox};
}

}  // namespace nuvik::host::testing
