#pragma once
// The user's choice of which sessions notify and how loudly.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

enum class NotificationTier { all, needsYouOnly, pinnedOnly };
BOOST_DESCRIBE_ENUM(NotificationTier, all, needsYouOnly, pinnedOnly)
NUVIK_WIRE_RAW_ENUM_CODABLE(NotificationTier);

inline constexpr std::array<NotificationTier, 3> allNotificationTiers{
    NotificationTier::all, NotificationTier::needsYouOnly, NotificationTier::pinnedOnly};
std::string_view title(NotificationTier tier);
std::string_view detailText(NotificationTier tier);

enum class NotificationDeliveryPriority { timeSensitive, active, passive, silent };
BOOST_DESCRIBE_ENUM(NotificationDeliveryPriority, timeSensitive, active, passive, silent)
NUVIK_WIRE_RAW_ENUM_CODABLE(NotificationDeliveryPriority);

inline constexpr std::array<NotificationDeliveryPriority, 4> allNotificationDeliveryPriorities{
    NotificationDeliveryPriority::timeSensitive, NotificationDeliveryPriority::active,
    NotificationDeliveryPriority::passive, NotificationDeliveryPriority::silent};
std::string_view title(NotificationDeliveryPriority priority);
// The push payload's interruption level; none for silent.
std::optional<std::string_view> interruptionLevel(NotificationDeliveryPriority priority);

namespace NotificationDeliveryPriorityChoices {
// Prompts that need the user are never silent; finished work is never time-sensitive.
inline constexpr std::array<NotificationDeliveryPriority, 3> approval{
    NotificationDeliveryPriority::timeSensitive, NotificationDeliveryPriority::active,
    NotificationDeliveryPriority::passive};
inline constexpr std::array<NotificationDeliveryPriority, 3> done{
    NotificationDeliveryPriority::active, NotificationDeliveryPriority::passive, NotificationDeliveryPriority::silent};
}  // namespace NotificationDeliveryPriorityChoices

struct NotificationPreferences {
    static constexpr std::size_t maxMutedEntries = 200;
    static constexpr std::size_t maxMutedIdentifierLength = 512;  // characters
    static constexpr std::array<std::int64_t, 4> minimumDoneDurationChoices{0, 60, 300, 900};
    static constexpr std::int64_t maxMinimumDoneSeconds = 86'400;
    static constexpr std::size_t maxEncodedBytes = 65'536;

    NotificationTier tier = NotificationTier::all;
    NotificationDeliveryPriority approvalPriority = NotificationDeliveryPriority::timeSensitive;
    NotificationDeliveryPriority donePriority = NotificationDeliveryPriority::active;
    std::optional<std::int64_t> minimumDoneSeconds;
    std::vector<std::string> mutedSessionIds;
    std::vector<std::string> mutedRepoPaths;
    // Absent: the notifier's own pin signal decides. Present: exactly these.
    std::optional<std::vector<std::string>> pinnedSessionIds;

    static constexpr std::array<std::string_view, 5> wireDefaultedKeys{
        "tier", "approvalPriority", "donePriority", "mutedSessionIds", "mutedRepoPaths"};

    static NotificationPreferences defaults() { return {}; }

    // Lenient cleaning, for preferences read from files or handed in.
    NotificationPreferences sanitized() const;
    // Strict check of a setting change's text; the sanitized value or none.
    static std::optional<NotificationPreferences> validateSettingValue(std::string_view text);
    // The canonical setting text, or none when it would be too large.
    std::optional<std::string> encodedSettingValue() const;
    static std::string normalizedRepoPath(std::string_view path);

    bool operator==(const NotificationPreferences&) const = default;
};
BOOST_DESCRIBE_STRUCT(NotificationPreferences, (),
                      (tier, approvalPriority, donePriority, minimumDoneSeconds, mutedSessionIds, mutedRepoPaths,
                       pinnedSessionIds))
NUVIK_WIRE_CODABLE(NotificationPreferences);

}  // namespace nuvik
