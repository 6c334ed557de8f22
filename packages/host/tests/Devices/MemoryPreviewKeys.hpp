#pragma once
// Device tests' key store: in memory, told to fail, and recording removals.
#include <map>
#include <string>
#include <vector>

#include "Devices/DevicePreviewKeys.hpp"

namespace nuvik::host::testing {

struct MemoryKeys : DevicePreviewKeys {
    std::map<std::string, Bytes, std::less<>> items;
    bool failRead = false, failInsert = false, failRemove = false;
    std::vector<std::string> removed;

    std::expected<std::optional<Bytes>, DeviceStoreError> read(std::string_view device) override {
        if (failRead) return std::unexpected(DeviceStoreError::previewKeyUnavailable);
        auto found = items.find(device);
        if (found == items.end()) return std::optional<Bytes>{};
        return std::optional<Bytes>(found->second);
    }
    std::expected<void, DeviceStoreError> insertIfAbsent(const Bytes& key, std::string_view device) override {
        if (failInsert) return std::unexpected(DeviceStoreError::previewKeyUnavailable);
        items.try_emplace(std::string(device), key);
        return {};
    }
    std::expected<void, DeviceStoreError> remove(std::string_view device) override {
        if (failRemove) return std::unexpected(DeviceStoreError::previewKeyUnavailable);
        removed.emplace_back(device);
        if (auto found = items.find(device); found != items.end()) items.erase(found);
        return {};
    }
};

}  // namespace nuvik::host::testing
