#include "nuvik/automation/AutomationRule.hpp"

#include <boost/container_hash/hash.hpp>

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(AutomationRule)

}  // namespace nuvik

std::size_t std::hash<nuvik::AutomationRule>::operator()(const nuvik::AutomationRule& rule) const noexcept {
    std::size_t seed = 0;
    boost::hash_combine(seed, rule.id);
    boost::hash_combine(seed, rule.name);
    boost::hash_combine(seed, rule.enabled);
    boost::hash_combine(seed, rule.repoPath);
    boost::hash_combine(seed, nuvik::rawValue(rule.agentKind));
    boost::hash_combine(seed, nuvik::rawValue(rule.template_));
    boost::hash_combine(seed, std::hash<nuvik::AutomationTrigger>{}(rule.trigger));
    boost::hash_combine(seed, rule.customPrompt.has_value());
    if (rule.customPrompt) boost::hash_combine(seed, *rule.customPrompt);
    boost::hash_combine(seed, rule.weeklyQuotaPausePercent);
    boost::hash_combine(seed, rule.inboxGroup);
    return seed;
}
