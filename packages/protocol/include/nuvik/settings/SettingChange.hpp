#pragma once
// The vocabulary of a client's setting changes: the keys, a value and a change.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

namespace HostSettingKey {
inline constexpr std::string_view pushEnabled = "pushEnabled";
inline constexpr std::string_view pushDone = "pushDone";
inline constexpr std::string_view pushPreview = "pushPreview";
inline constexpr std::string_view pushLimits = "pushLimits";
inline constexpr std::string_view pushCI = "pushCI";
inline constexpr std::string_view pushRelay = "pushRelay";
inline constexpr std::string_view agentSessionSearch = "agentSessionSearch";
inline constexpr std::string_view githubLookups = "githubLookups";
// One flat key in a change; "enabled" inside the "velmor" object of config.json.
inline constexpr std::string_view velmorEnabled = "velmor.enabled";
inline constexpr std::string_view hostName = "hostName";
inline constexpr std::string_view attachmentRetentionDays = "attachmentRetentionDays";
inline constexpr std::string_view keepAwakeMode = "keepAwakeMode";
inline constexpr std::string_view notificationPreferences = "notificationPreferences";

// The order is relied on: pending-restart keys are listed in it, and a
// change list may hold at most twice its length.
inline constexpr std::array<std::string_view, 13> all{
    pushEnabled, pushPreview,   pushDone,       pushLimits,         pushCI,        pushRelay,
    velmorEnabled, hostName,    attachmentRetentionDays, githubLookups, agentSessionSearch,
    keepAwakeMode, notificationPreferences};
inline constexpr std::array<std::string_view, 4> stringKeys{hostName, attachmentRetentionDays, keepAwakeMode,
                                                            notificationPreferences};
inline constexpr std::array<std::int64_t, 4> attachmentRetentionChoices{1, 7, 30, 0};  // 0: until deleted
inline constexpr std::int64_t defaultAttachmentRetentionDays = 7;
inline constexpr std::int64_t maxHostNameCharacters = 64;

bool isKey(std::string_view key);
bool isStringKey(std::string_view key);
}  // namespace HostSettingKey

struct SettingValueBool {
    static constexpr std::string_view wireCase = "bool";
    bool _0 = false;
    bool operator==(const SettingValueBool&) const = default;
};
BOOST_DESCRIBE_STRUCT(SettingValueBool, (), (_0))

struct SettingValueString {
    static constexpr std::string_view wireCase = "string";
    std::string _0;
    bool operator==(const SettingValueString&) const = default;
};
BOOST_DESCRIBE_STRUCT(SettingValueString, (), (_0))

struct SettingValue : std::variant<SettingValueBool, SettingValueString> {
    using variant::variant;
    static SettingValue boolean(bool value) { return SettingValueBool{value}; }
    static SettingValue string(std::string value) { return SettingValueString{std::move(value)}; }
};
NUVIK_WIRE_CODABLE(SettingValue);

struct SettingChange {
    std::string key;  // any text decodes; the receiver checks it
    SettingValue value;
    bool operator==(const SettingChange&) const = default;
};
BOOST_DESCRIBE_STRUCT(SettingChange, (), (key, value))
NUVIK_WIRE_CODABLE(SettingChange);

}  // namespace nuvik
