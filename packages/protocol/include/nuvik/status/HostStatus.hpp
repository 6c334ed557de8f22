#pragma once
// The live card about the machine that runs the host.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

struct HostPower {
    bool onACPower = false;
    std::optional<std::int64_t> batteryPercent;  // 0-100 as produced; not clamped on decode
    std::optional<bool> charging;                // present whenever a battery is reported

    bool operator==(const HostPower&) const = default;
};
BOOST_DESCRIBE_STRUCT(HostPower, (), (onACPower, batteryPercent, charging))
NUVIK_WIRE_CODABLE(HostPower);

struct HostStatus {
    std::string hostName;
    // Set only by a connection as it sends the status: 1 with a local model inventory.
    std::optional<std::int64_t> localModelsVersion;
    std::optional<HostPower> power;
    std::optional<bool> keepAwakeActive;
    Date asOf{};

    static HostStatus make(std::string hostName, std::optional<HostPower> power, Date asOf,
                           std::optional<bool> keepAwakeActive) {
        return HostStatus{std::move(hostName), std::nullopt, std::move(power), keepAwakeActive, asOf};
    }

    bool operator==(const HostStatus&) const = default;
};
BOOST_DESCRIBE_STRUCT(HostStatus, (), (hostName, localModelsVersion, power, keepAwakeActive, asOf))
NUVIK_WIRE_CODABLE(HostStatus);

}  // namespace nuvik
