#pragma once
// The content of the devices file.
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "Devices/DeviceRecord.hpp"
#include "nuvik/WireCoding.hpp"

namespace nuvik::host {

struct DevicesFile {
    std::vector<DeviceRecord> devices;  // in pairing order
    // Removed devices whose preview key is still to be deleted; absent, never empty.
    std::optional<std::vector<std::string>> pendingKeyDeletes;

    bool operator==(const DevicesFile&) const = default;
};
BOOST_DESCRIBE_STRUCT(DevicesFile, (), (devices, pendingKeyDeletes))
NUVIK_WIRE_CODABLE(DevicesFile);

}  // namespace nuvik::host
