#include "Devices/FixturePreviewKeys.hpp"

namespace nuvik::host {

std::expected<std::optional<DevicePreviewKeys::Bytes>, DeviceStoreError> FixturePreviewKeys::read(
    std::string_view device) {
    std::lock_guard lock(mutex_);
    auto found = items_.find(device);
    if (found == items_.end()) return std::optional<Bytes>{};
    return std::optional<Bytes>(found->second);
}

std::expected<void, DeviceStoreError> FixturePreviewKeys::insertIfAbsent(const Bytes& key, std::string_view device) {
    std::lock_guard lock(mutex_);
    items_.try_emplace(std::string(device), key);
    return {};
}

std::expected<void, DeviceStoreError> FixturePreviewKeys::remove(std::string_view device) {
    std::lock_guard lock(mutex_);
    if (auto found = items_.find(device); found != items_.end()) items_.erase(found);
    return {};
}

}  // namespace nuvik::host
