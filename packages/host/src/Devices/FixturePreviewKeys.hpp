#pragma once
// The preview keys of the demonstration host: kept in memory, lost at exit.
#include <map>
#include <mutex>
#include <string>

#include "Devices/DevicePreviewKeys.hpp"

namespace nuvik::host {

class FixturePreviewKeys : public DevicePreviewKeys {
public:
    std::expected<std::optional<Bytes>, DeviceStoreError> read(std::string_view device) override;
    std::expected<void, DeviceStoreError> insertIfAbsent(const Bytes& key, std::string_view device) override;
    std::expected<void, DeviceStoreError> remove(std::string_view device) override;

private:
    std::mutex mutex_;
    std::map<std::string, Bytes, std::less<>> items_;
};

}  // namespace nuvik::host
