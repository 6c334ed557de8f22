#include "HostStatus/HostPowerReader.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace nuvik::host::HostPowerReader {
namespace fs = std::filesystem;
namespace {

// The first line of a small attribute file; none when it cannot be read.
std::optional<std::string> attribute(const fs::path& supply, const char* name) {
    std::ifstream in(supply / name);
    if (!in) return std::nullopt;
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

std::optional<std::int64_t> percent(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 3) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc{} || end != text->data() + text->size() || value < 0 || value > 100) return std::nullopt;
    return value;
}

}  // namespace

std::optional<HostPower> read(const fs::path& root) {
    std::error_code error;
    fs::directory_iterator entries(root, error);
    if (error) return std::nullopt;
    std::vector<fs::path> supplies;
    for (const auto& entry : entries) supplies.push_back(entry.path());
    std::sort(supplies.begin(), supplies.end());

    bool mainsListed = false, mainsOnline = false;
    std::optional<fs::path> battery;
    for (const auto& supply : supplies) {
        auto type = attribute(supply, "type");
        if (!type) continue;
        if (*type == "Mains" || *type == "USB" || *type == "USB_C" || *type == "USB_PD") {
            mainsListed = true;
            if (attribute(supply, "online") == "1") mainsOnline = true;
        } else if (*type == "Battery" && !battery) {
            // Batteries of mice and keyboards say scope "Device".
            if (attribute(supply, "scope") != "Device") battery = supply;
        }
    }

    HostPower power;
    std::optional<std::string> status;
    if (battery) {
        status = attribute(*battery, "status");
        power.batteryPercent = percent(attribute(*battery, "capacity"));
        power.charging = status == "Charging";
    }
    if (mainsListed) power.onACPower = mainsOnline;
    else power.onACPower = !(status == "Discharging");
    return power;
}

}  // namespace nuvik::host::HostPowerReader
