#pragma once
// The history entry of one firing of an automation rule.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

// Raw values are snake case: "paused_quota_guard".
enum class AutomationRunOutcome { started, pausedQuotaGuard, skippedNoEvent, failed };
NUVIK_WIRE_RAW_ENUM_CODABLE(AutomationRunOutcome);

// "Started", "Paused (Quota Guard)", "Skipped", "Failed".
std::string_view title(AutomationRunOutcome outcome);

struct AutomationRunRecord {
    std::string id;  // the record's identity
    std::string ruleId;
    Date startedAt{};  // whole seconds on the wire
    AutomationRunOutcome outcome = AutomationRunOutcome::started;
    std::optional<std::string> sessionId;       // when the run started a session
    std::optional<std::string> worktreeBranch;  // when the run made a worktree
    std::string summary;

    bool operator==(const AutomationRunRecord&) const = default;
};
BOOST_DESCRIBE_STRUCT(AutomationRunRecord, (), (id, ruleId, startedAt, outcome, sessionId, worktreeBranch, summary))
NUVIK_WIRE_CODABLE(AutomationRunRecord);

}  // namespace nuvik

template <> struct std::hash<nuvik::AutomationRunRecord> {
    std::size_t operator()(const nuvik::AutomationRunRecord& record) const noexcept;
};
