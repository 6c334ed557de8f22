#pragma once
// Where the device store keeps each device's push-preview key bytes: a map
// from device identifier to key bytes. Every failure is previewKeyUnavailable.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "Devices/DeviceStoreError.hpp"

namespace nuvik::host {

class DevicePreviewKeys {
public:
    using Bytes = std::vector<std::uint8_t>;

    virtual ~DevicePreviewKeys() = default;
    // None when the device has no key stored.
    virtual std::expected<std::optional<Bytes>, DeviceStoreError> read(std::string_view device) = 0;
    // Keeps an existing entry as it is: the first key stored for a device wins.
    virtual std::expected<void, DeviceStoreError> insertIfAbsent(const Bytes& key, std::string_view device) = 0;
    // Removing a missing entry succeeds.
    virtual std::expected<void, DeviceStoreError> remove(std::string_view device) = 0;
};

}  // namespace nuvik::host
