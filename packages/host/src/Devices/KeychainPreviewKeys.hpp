#pragma once
// Preview keys as items of the private secrets store: service
// "com.corvane.nuvik.host.push-preview", account the device identifier.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "Devices/DevicePreviewKeys.hpp"
#include "Platform/Keychain.hpp"

namespace nuvik::host {

class KeychainPreviewKeys : public DevicePreviewKeys {
public:
    static constexpr std::string_view service = "com.corvane.nuvik.host.push-preview";

    // `defaultKeychain` is the data directory's store, made on first use;
    // `disposablePath` names another store, which must already exist.
    explicit KeychainPreviewKeys(std::filesystem::path defaultKeychain,
                                 std::optional<std::filesystem::path> disposablePath = std::nullopt,
                                 std::optional<std::map<std::string, std::string>> environment = std::nullopt);

    const std::optional<std::filesystem::path>& disposablePath() const { return disposablePath_; }
    const std::optional<std::map<std::string, std::string>>& environment() const { return environment_; }

    std::expected<std::optional<Bytes>, DeviceStoreError> read(std::string_view device) override;
    std::expected<void, DeviceStoreError> insertIfAbsent(const Bytes& key, std::string_view device) override;
    std::expected<void, DeviceStoreError> remove(std::string_view device) override;

private:
    std::optional<std::filesystem::path> disposablePath_;
    std::optional<std::map<std::string, std::string>> environment_;
    Keychain keychain_;
};

}  // namespace nuvik::host
