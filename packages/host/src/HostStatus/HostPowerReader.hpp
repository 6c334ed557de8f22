#pragma once
// The machine's power state from the kernel's power-supply class
// (/sys/class/power_supply): mains or battery, the internal battery's charge
// and whether it is charging.
#include <filesystem>
#include <optional>

#include "nuvik/status/HostStatus.hpp"

namespace nuvik::host::HostPowerReader {

inline constexpr const char* systemRoot = "/sys/class/power_supply";

// None when `root` cannot be listed. A machine without any supply entry is
// taken for a desktop on mains power, without a battery.
std::optional<HostPower> read(const std::filesystem::path& root = systemRoot);

}  // namespace nuvik::host::HostPowerReader
