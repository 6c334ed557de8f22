#pragma once
// One automation as the user configured it. The record checks only the shape
// of its JSON; AutomationSafety::validatedRule enforces ranges and forms.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/automation/AutomationTemplate.hpp"
#include "nuvik/automation/AutomationTrigger.hpp"
#include "nuvik/start/StartAgent.hpp"

namespace nuvik {

// Every field is required on the wire except `customPrompt`; defaults for a
// new rule (AutomationLimits) are the creator's business, not the decoder's.
struct AutomationRule {
    std::string id;  // the rule's identity
    std::string name;
    bool enabled = false;
    std::string repoPath;  // runs make their isolated worktree here
    StartAgent agentKind = StartAgent::claude;
    AutomationTemplate template_ = AutomationTemplate::prReview;
    AutomationTrigger trigger;
    // Takes the place of the template's default prompt when present and not empty.
    std::optional<std::string> customPrompt;
    // The quota guard holds the rule back while weekly usage is at or above it.
    std::int64_t weeklyQuotaPausePercent = 0;
    std::string inboxGroup;

    bool operator==(const AutomationRule&) const = default;
};
BOOST_DESCRIBE_STRUCT(AutomationRule, (),
                      (id, name, enabled, repoPath, agentKind, template_, trigger, customPrompt,
                       weeklyQuotaPausePercent, inboxGroup))
NUVIK_WIRE_CODABLE(AutomationRule);

}  // namespace nuvik

template <> struct std::hash<nuvik::AutomationRule> {
    std::size_t operator()(const nuvik::AutomationRule& rule) const noexcept;
};
