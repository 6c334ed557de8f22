#pragma once
// `nuvik-host devices list`: the paired devices of the data directory.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace nuvik::host::DeviceCommands {

inline constexpr const char* devicesFileName = "devices.json";

// The lines to print: one per device in file order, or the no-device line
// when there is no devices file. An unreadable or corrupt file is an error.
std::expected<std::vector<std::string>, std::string> listLines(const std::filesystem::path& dataDirectory);

// Device names come from phones: control characters never reach the terminal.
std::string printable(std::string_view text);

}  // namespace nuvik::host::DeviceCommands
