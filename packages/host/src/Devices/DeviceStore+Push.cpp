#include <algorithm>

#include "Devices/DeviceStore.hpp"
#include "Push/PushTokens.hpp"
#include "nuvik/text/TextForms.hpp"

namespace nuvik::host {
namespace {

std::string lowercaseASCII(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

}  // namespace

std::expected<void, DeviceStoreFailure> DeviceStore::setPushToken(std::string_view token, PushEnvironment environment,
                                                                  std::string_view deviceId) {
    // Only ASCII hexadecimal passes the check, so lower-casing ASCII is enough.
    const std::string normalized = lowercaseASCII(text::trimmedWhiteSpace(token));
    if (!Push::PushTokens::isValid(normalized))
        return std::unexpected(DeviceStoreFailure::store(DeviceStoreError::invalidPushToken));

    std::lock_guard queue(queue_);
    auto held = lock();
    if (!held) return std::unexpected(held.error());
    auto file = load();
    if (!file) return std::unexpected(file.error());
    auto& devices = file->devices;
    const auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.id == deviceId; });
    if (found == devices.end()) return {};
    const auto before = devices;
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        // A token reaches one phone: whoever held it before loses it.
        if (it != found && it->pushToken == normalized) {
            it->pushToken.reset();
            it->pushEnvironment.reset();
        }
    }
    found->pushToken = normalized;
    found->pushEnvironment = environment;
    found->pushRelay.reset();
    if (devices == before) return {};
    return save(*file);
}

std::expected<bool, DeviceStoreFailure> DeviceStore::removePushToken(std::string_view token) {
    std::lock_guard queue(queue_);
    auto held = lock();
    if (!held) return std::unexpected(held.error());
    auto file = load();
    if (!file) return std::unexpected(file.error());
    bool changed = false;
    for (auto& device : file->devices) {
        if (device.pushToken && *device.pushToken == token) {
            device.pushToken.reset();
            device.pushEnvironment.reset();
            changed = true;
        }
    }
    if (!changed) return false;
    if (auto saved = save(*file); !saved) return std::unexpected(saved.error());
    return true;
}

std::vector<Push::PushTarget> DeviceStore::pushTargets(bool includePreview, std::optional<std::string_view> deviceId) {
    std::lock_guard queue(queue_);
    auto held = lock();
    if (!held) return {};
    auto file = load();
    if (!file) return {};
    std::vector<Push::PushTarget> targets;
    for (std::size_t i = 0; i < file->devices.size(); ++i) {
        if (deviceId && file->devices[i].id != *deviceId) continue;
        if (!file->devices[i].pushToken || !file->devices[i].pushEnvironment) continue;
        std::optional<PushPreviewKey> preview;
        if (includePreview) {
            // May move an inline key into the key store, rewriting the file.
            if (auto resolved = resolveKey(*file, i, false); resolved) preview = std::move(*resolved);
        }
        const DeviceRecord& device = file->devices[i];
        std::optional<std::string> pairingKeyID = device.pushPreviewKeyId;
        if (!pairingKeyID && device.pushPreviewKey && device.pushPreviewKey->isValid())
            pairingKeyID = device.pushPreviewKey->id;
        if (!pairingKeyID && preview) pairingKeyID = preview->id;
        targets.push_back(Push::PushTarget{device.id, *device.pushToken, *device.pushEnvironment, std::move(pairingKeyID),
                                           std::move(preview)});
    }
    return targets;
}

std::expected<std::optional<PushPreviewKey>, DeviceStoreFailure> DeviceStore::pushPreviewKey(std::string_view deviceId) {
    std::lock_guard queue(queue_);
    auto held = lock();
    if (!held) return std::unexpected(held.error());
    auto file = load();
    if (!file) return std::unexpected(file.error());
    const auto& devices = file->devices;
    const auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.id == deviceId; });
    if (found == devices.end()) return std::optional<PushPreviewKey>{};
    // A device paired before keys existed gets one on its first request.
    return resolveKey(*file, static_cast<std::size_t>(found - devices.begin()), true);
}

}  // namespace nuvik::host
