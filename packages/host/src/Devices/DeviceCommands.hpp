#pragma once
// `nuvik-host devices list` and `nuvik-host devices revoke <id>`: the paired
// devices of the data directory, whether the host runs or not.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nuvik/push/PushRelay.hpp"

namespace nuvik::host {
class DeviceStore;
}

namespace nuvik::host::DeviceCommands {

// The lines to print: one per device in file order, or the no-device line
// when there are none. An unreadable or corrupt file is an error.
std::expected<std::vector<std::string>, std::string> listLines(DeviceStore& store);

// Asks the push relay to forget a revoked device's registration; true when
// the relay confirmed it. Never throws.
using RelayWithdrawal = std::function<bool(const std::optional<PushRelayRegistration>& registration)>;

struct Output {
    std::function<void(std::string_view line)> print;
    std::function<void(std::string_view line)> printError;
};

// Revokes the device with exactly this identifier and withdraws its relay
// registration; the exit status, or the store's failure to report.
std::expected<int, std::string> revoke(DeviceStore& store, const std::string& id, const RelayWithdrawal& withdraw,
                                       const Output& output);

// Device names come from phones: control characters never reach the terminal.
std::string printable(std::string_view text);

}  // namespace nuvik::host::DeviceCommands
