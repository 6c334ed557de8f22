#pragma once
// The host's settings as a client sees them: the saved value of every
// setting a client may change, and facts it may only read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/push/NotificationPreferences.hpp"
#include "nuvik/settings/DetectedTool.hpp"
#include "nuvik/settings/KeepAwakeMode.hpp"
#include "nuvik/settings/SettingChange.hpp"

namespace nuvik {

struct HostSettings {
    std::string hostName;
    bool pushEnabled = false;
    bool pushDone = false;
    bool pushPreview = false;
    bool pushLimits = false;
    std::optional<bool> pushCI;
    std::optional<bool> pushRelay;
    std::optional<bool> pushDirectAvailable;
    std::optional<bool> liveActivityAvailable;
    bool velmorEnabled = false;
    std::optional<bool> agentSessionSearch;
    std::optional<bool> githubLookups;
    std::optional<bool> githubLookupsUndecided;
    std::optional<std::int64_t> attachmentRetentionDays;
    std::vector<std::string> restartPending;
    bool canRestart = false;
    std::vector<DetectedTool> tools;
    std::optional<std::vector<DetectedTool>> machine;
    std::vector<PairedDeviceInfo> devices;
    std::optional<KeepAwakeMode> keepAwakeMode;
    std::optional<NotificationPreferences> notificationPreferences;
    Date asOf{};

    // The value of a true-or-false setting, by its key; none for any other key.
    std::optional<bool> boolValue(std::string_view key) const;
    // Applies one change; false, and nothing changed, when the record cannot
    // take it. Host names are taken verbatim: the settings service checks them.
    bool apply(const SettingChange& change);
    // The string settings of keep-awake mode and notification preferences.
    bool applyExtendedString(std::string_view value, std::string_view key);

    bool operator==(const HostSettings&) const = default;
};
BOOST_DESCRIBE_STRUCT(HostSettings, (),
                      (hostName, pushEnabled, pushDone, pushPreview, pushLimits, pushCI, pushRelay,
                       pushDirectAvailable, liveActivityAvailable, velmorEnabled, agentSessionSearch, githubLookups,
                       githubLookupsUndecided, attachmentRetentionDays, restartPending, canRestart, tools, machine,
                       devices, keepAwakeMode, notificationPreferences, asOf))
NUVIK_WIRE_CODABLE(HostSettings);

}  // namespace nuvik
