#pragma once
// The whole state of the automation service as clients draw it, and the
// replies that carry the affected item with the state after a change.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/automation/AutomationRule.hpp"
#include "nuvik/automation/AutomationRunRecord.hpp"
#include "nuvik/automation/AutomationValidationError.hpp"

namespace nuvik {

struct AutomationsSnapshot {
    std::vector<AutomationRule> rules;
    std::vector<AutomationRunRecord> recentRuns;
    bool quotaGuardPaused = false;
    std::optional<double> weeklyPercentUsed;  // absent when not known

    // A clamped copy, or the first rule that breaks the automation rules.
    std::expected<AutomationsSnapshot, AutomationValidationError> validated() const;

    bool operator==(const AutomationsSnapshot&) const = default;
};
BOOST_DESCRIBE_STRUCT(AutomationsSnapshot, (), (rules, recentRuns, quotaGuardPaused, weeklyPercentUsed))
NUVIK_WIRE_CODABLE(AutomationsSnapshot);

// Body of a request to switch a rule, named by the route, on or off.
struct AutomationToggleRequest {
    bool enabled = false;
    bool operator==(const AutomationToggleRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(AutomationToggleRequest, (), (enabled))
NUVIK_WIRE_CODABLE(AutomationToggleRequest);

struct AutomationRuleUpsertResponse {
    AutomationRule rule;
    AutomationsSnapshot snapshot;
    bool operator==(const AutomationRuleUpsertResponse&) const = default;
};
BOOST_DESCRIBE_STRUCT(AutomationRuleUpsertResponse, (), (rule, snapshot))
NUVIK_WIRE_CODABLE(AutomationRuleUpsertResponse);

struct AutomationDeleteResponse {
    std::string deletedId;
    AutomationsSnapshot snapshot;
    bool operator==(const AutomationDeleteResponse&) const = default;
};
BOOST_DESCRIBE_STRUCT(AutomationDeleteResponse, (), (deletedId, snapshot))
NUVIK_WIRE_CODABLE(AutomationDeleteResponse);

struct AutomationRunResponse {
    AutomationRunRecord record;
    AutomationsSnapshot snapshot;
    bool operator==(const AutomationRunResponse&) const = default;
};
BOOST_DESCRIBE_STRUCT(AutomationRunResponse, (), (record, snapshot))
NUVIK_WIRE_CODABLE(AutomationRunResponse);

}  // namespace nuvik

template <> struct std::hash<nuvik::AutomationsSnapshot> {
    std::size_t operator()(const nuvik::AutomationsSnapshot& snapshot) const noexcept;
};
