#include "nuvik/settings/HostSettings.hpp"

#include <algorithm>
#include <charconv>

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(HostSettings)

namespace {

// An optional sign, then decimal digits only, within 64 bits.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    constexpr std::uint64_t maxPositive = static_cast<std::uint64_t>(INT64_MAX);
    if (negative) {
        if (magnitude > maxPositive + 1) return std::nullopt;
        return magnitude == maxPositive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > maxPositive) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

}  // namespace

std::optional<bool> HostSettings::boolValue(std::string_view key) const {
    namespace K = HostSettingKey;
    if (key == K::pushEnabled) return pushEnabled;
    if (key == K::pushDone) return pushDone;
    if (key == K::pushPreview) return pushPreview;
    if (key == K::pushLimits) return pushLimits;
    if (key == K::pushCI) return pushCI;
    if (key == K::pushRelay) return pushRelay;
    if (key == K::agentSessionSearch) return agentSessionSearch;
    if (key == K::githubLookups) return githubLookups;
    if (key == K::velmorEnabled) return velmorEnabled;
    return std::nullopt;
}

bool HostSettings::apply(const SettingChange& change) {
    namespace K = HostSettingKey;
    const std::string& key = change.key;
    if (const auto* b = std::get_if<SettingValueBool>(&change.value)) {
        bool value = b->_0;
        if (key == K::pushEnabled) pushEnabled = value;
        else if (key == K::pushDone) pushDone = value;
        else if (key == K::pushPreview) pushPreview = value;
        else if (key == K::pushLimits) pushLimits = value;
        else if (key == K::pushCI) pushCI = value;
        else if (key == K::pushRelay) pushRelay = value;
        else if (key == K::agentSessionSearch) agentSessionSearch = value;
        else if (key == K::githubLookups) {
            githubLookups = value;
            githubLookupsUndecided = false;
        } else if (key == K::velmorEnabled) velmorEnabled = value;
        else return false;
        return true;
    }
    const std::string& value = std::get<SettingValueString>(change.value)._0;
    if (key == K::hostName) {
        hostName = value;
        return true;
    }
    if (key == K::attachmentRetentionDays) {
        auto days = decimalInteger(value);
        if (!days || std::ranges::find(K::attachmentRetentionChoices, *days) == K::attachmentRetentionChoices.end())
            return false;
        attachmentRetentionDays = *days;
        return true;
    }
    return applyExtendedString(value, key);
}

bool HostSettings::applyExtendedString(std::string_view value, std::string_view key) {
    if (key == HostSettingKey::keepAwakeMode) {
        auto mode = fromRawValue<KeepAwakeMode>(value);
        if (!mode) return false;
        keepAwakeMode = *mode;
        return true;
    }
    if (key == HostSettingKey::notificationPreferences) {
        auto preferences = NotificationPreferences::validateSettingValue(value);
        if (!preferences) return false;
        notificationPreferences = std::move(*preferences);
        return true;
    }
    return false;
}

}  // namespace nuvik
