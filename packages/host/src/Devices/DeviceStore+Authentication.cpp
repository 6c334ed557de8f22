#include "Devices/DeviceStore.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {

std::optional<DeviceRecord> DeviceStore::authenticate(std::string_view token) {
    // Checked before anything is read: an absurd token costs no file access.
    if (token.empty() || text::graphemeCount(token) > maximumTokenCharacters) return std::nullopt;
    const std::string digest = sha256(token);
    std::lock_guard queue(queue_);
    auto file = load();
    if (!file) return std::nullopt;
    for (auto& device : file->devices)
        if (constantTimeEqual(device.tokenSHA256, digest)) return std::move(device);
    return std::nullopt;
}

}  // namespace nuvik::host
