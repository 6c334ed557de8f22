#pragma once
// What the settings service tells the running push, usage-limit and
// attachment services when a setting changes, and how a revoked device's
// relay registration is dropped. Each of those services implements its part.
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "nuvik/push/NotificationPreferences.hpp"
#include "nuvik/push/PushRelay.hpp"

namespace nuvik::host {

struct PushSwitches {
    std::string hostName;
    bool pushDone = false;
    bool pushPreview = false;
    bool enabled = false;
    bool pushCI = false;
    bool operator==(const PushSwitches&) const = default;
};

class SettingsPushTarget {
public:
    virtual ~SettingsPushTarget() = default;
    virtual boost::asio::awaitable<void> configure(PushSwitches switches) = 0;
    virtual boost::asio::awaitable<void> setNotificationPreferences(NotificationPreferences preferences) = 0;
};

class SettingsUsageLimitTarget {
public:
    virtual ~SettingsUsageLimitTarget() = default;
    virtual boost::asio::awaitable<void> configure(std::string hostName, bool pushPreview, bool enabled) = 0;
};

class SettingsRetentionTarget {
public:
    virtual ~SettingsRetentionTarget() = default;
    // A negative value counts as 0.
    virtual boost::asio::awaitable<void> setRetention(std::int64_t days) = 0;
};

class SettingsRelayTarget {
public:
    virtual ~SettingsRelayTarget() = default;
    // Whether the relay dropped the registration.
    virtual boost::asio::awaitable<bool> unregister(PushRelayRegistration registration) = 0;
};

}  // namespace nuvik::host
