#pragma once
// The kinds of task an automation rule can run.
#include <array>
#include <string_view>

#include <boost/describe/enum.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

// On the wire: its raw value, the case name ("dailyDigest").
enum class AutomationTemplate { prReview, bugReproduction, dailyDigest, custom };
BOOST_DESCRIBE_ENUM(AutomationTemplate, prReview, bugReproduction, dailyDigest, custom)
NUVIK_WIRE_RAW_ENUM_CODABLE(AutomationTemplate);

inline constexpr std::array<AutomationTemplate, 4> allAutomationTemplates{
    AutomationTemplate::prReview, AutomationTemplate::bugReproduction, AutomationTemplate::dailyDigest,
    AutomationTemplate::custom};

std::string_view title(AutomationTemplate value);
std::string_view summary(AutomationTemplate value);
// The task text of a run whose rule has no prompt of its own; empty for
// `custom`, which therefore needs one.
std::string_view defaultPrompt(AutomationTemplate value);

}  // namespace nuvik
