#include "Devices/KeychainPreviewKeys.hpp"

#include "nuvik/push/PushPreview.hpp"

namespace nuvik::host {
namespace {

bool isSimulatorKey(const DevicePreviewKeys::Bytes& bytes) {
    return PushPreviewKey::fromKeyData(bytes).isSimulatorTest();
}

}  // namespace

KeychainPreviewKeys::KeychainPreviewKeys(std::filesystem::path defaultKeychain,
                                         std::optional<std::filesystem::path> disposablePath,
                                         std::optional<std::map<std::string, std::string>> environment)
    : disposablePath_(std::move(disposablePath)),
      environment_(std::move(environment)),
      keychain_(disposablePath_ ? *disposablePath_ : std::move(defaultKeychain), !disposablePath_) {}

std::expected<std::optional<DevicePreviewKeys::Bytes>, DeviceStoreError> KeychainPreviewKeys::read(
    std::string_view device) {
    auto item = keychain_.read(service, device);
    if (!item) return std::unexpected(DeviceStoreError::previewKeyUnavailable);
    if (!*item) return std::optional<Bytes>{};
    Bytes bytes((*item)->begin(), (*item)->end());
    // The public simulator key is never a device's key, whoever wrote it here.
    if (isSimulatorKey(bytes)) return std::unexpected(DeviceStoreError::previewKeyUnavailable);
    return std::optional<Bytes>(std::move(bytes));
}

std::expected<void, DeviceStoreError> KeychainPreviewKeys::insertIfAbsent(const Bytes& key, std::string_view device) {
    if (isSimulatorKey(key)) return std::unexpected(DeviceStoreError::previewKeyUnavailable);
    const std::string secret(key.begin(), key.end());
    if (!keychain_.insertIfAbsent(service, device, secret)) return std::unexpected(DeviceStoreError::previewKeyUnavailable);
    return {};
}

std::expected<void, DeviceStoreError> KeychainPreviewKeys::remove(std::string_view device) {
    if (!keychain_.remove(service, device)) return std::unexpected(DeviceStoreError::previewKeyUnavailable);
    return {};
}

}  // namespace nuvik::host
