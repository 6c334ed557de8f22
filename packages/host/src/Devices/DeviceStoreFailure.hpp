#pragma once
// Why a device-store operation failed: one of the store's own refusals, or a
// file that could not be locked, read, decoded or written.
#include <optional>
#include <string>

#include "Devices/DeviceStoreError.hpp"

namespace nuvik::host {

struct DeviceStoreFailure {
    std::optional<DeviceStoreError> error;  // absent for a file failure
    std::string message;

    static DeviceStoreFailure store(DeviceStoreError error);
    static DeviceStoreFailure file(std::string message);

    bool is(DeviceStoreError e) const { return error == e; }
    bool operator==(const DeviceStoreFailure&) const = default;
};

}  // namespace nuvik::host
