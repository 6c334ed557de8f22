#pragma once
// Bounds shared by the host's automation service and every client, so all
// sides agree on what a rule, a run and a prompt may hold.
#include <cstdint>
#include <string_view>

namespace nuvik::AutomationLimits {

inline constexpr std::int64_t maxRules = 50;
inline constexpr std::int64_t maxRecentRuns = 200;
inline constexpr std::int64_t maxPromptCharacters = 4000;
// Untrusted event text (review comments, CI output) placed into a prompt.
inline constexpr std::int64_t maxUntrustedContextCharacters = 2000;
inline constexpr std::int64_t minIntervalMinutes = 15;
inline constexpr std::int64_t maxIntervalMinutes = 10080;  // one week
inline constexpr std::int64_t defaultWeeklyQuotaPausePercent = 80;
inline constexpr std::int64_t minWeeklyQuotaPausePercent = 1;
inline constexpr std::int64_t maxWeeklyQuotaPausePercent = 95;
// Also where a run's session goes when its rule's group trims to nothing.
inline constexpr std::string_view defaultInboxGroup = "Automatic";
inline constexpr std::int64_t maxRuleIDCharacters = 128;
inline constexpr std::int64_t maxNameCharacters = 120;
inline constexpr std::int64_t maxSummaryCharacters = 500;
inline constexpr std::int64_t maxBranchBytes = 120;

}  // namespace nuvik::AutomationLimits
