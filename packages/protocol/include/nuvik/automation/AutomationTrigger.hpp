#pragma once
// When an automation rule fires. The trigger checks no ranges itself; rule
// validation does.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/describe/class.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

// Every so many minutes.
struct AutomationTriggerIntervalMinutes {
    static constexpr std::string_view wireCase = "intervalMinutes";
    std::int64_t _0 = 0;
    bool operator==(const AutomationTriggerIntervalMinutes&) const = default;
};
BOOST_DESCRIBE_STRUCT(AutomationTriggerIntervalMinutes, (), (_0))

// Once a day, at this time of day in the host's local time.
struct AutomationTriggerDailyAt {
    static constexpr std::string_view wireCase = "dailyAt";
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    bool operator==(const AutomationTriggerDailyAt&) const = default;
};
BOOST_DESCRIBE_STRUCT(AutomationTriggerDailyAt, (), (hour, minute))

// New pull-request review comments of the repository at `repoPath`.
struct AutomationTriggerPrReviewComments {
    static constexpr std::string_view wireCase = "prReviewComments";
    std::string repoPath;
    bool operator==(const AutomationTriggerPrReviewComments&) const = default;
};
BOOST_DESCRIBE_STRUCT(AutomationTriggerPrReviewComments, (), (repoPath))

// A failed CI run of the repository at `repoPath`.
struct AutomationTriggerCiFailure {
    static constexpr std::string_view wireCase = "ciFailure";
    std::string repoPath;
    bool operator==(const AutomationTriggerCiFailure&) const = default;
};
BOOST_DESCRIBE_STRUCT(AutomationTriggerCiFailure, (), (repoPath))

struct AutomationTrigger : std::variant<AutomationTriggerIntervalMinutes, AutomationTriggerDailyAt,
                                        AutomationTriggerPrReviewComments, AutomationTriggerCiFailure> {
    using variant::variant;

    // "Every 30 min", "Every hour", "Every 2 hours", "Daily at 09:05", ...
    std::string displayLabel() const;
    // The triggers that can only fire through GitHub lookups.
    bool requiresGitHubLookups() const;
};
NUVIK_WIRE_CODABLE(AutomationTrigger);

}  // namespace nuvik

template <> struct std::hash<nuvik::AutomationTrigger> {
    std::size_t operator()(const nuvik::AutomationTrigger& trigger) const noexcept;
};
