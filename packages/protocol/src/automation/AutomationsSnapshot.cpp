#include "nuvik/automation/AutomationsSnapshot.hpp"

#include <boost/container_hash/hash.hpp>

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(AutomationsSnapshot)
NUVIK_WIRE_RECORD(AutomationToggleRequest)
NUVIK_WIRE_RECORD(AutomationRuleUpsertResponse)
NUVIK_WIRE_RECORD(AutomationDeleteResponse)
NUVIK_WIRE_RECORD(AutomationRunResponse)

}  // namespace nuvik

std::size_t std::hash<nuvik::AutomationsSnapshot>::operator()(const nuvik::AutomationsSnapshot& snapshot) const noexcept {
    std::size_t seed = 0;
    boost::hash_combine(seed, snapshot.rules.size());
    for (const auto& rule : snapshot.rules) boost::hash_combine(seed, std::hash<nuvik::AutomationRule>{}(rule));
    boost::hash_combine(seed, snapshot.recentRuns.size());
    for (const auto& run : snapshot.recentRuns) boost::hash_combine(seed, std::hash<nuvik::AutomationRunRecord>{}(run));
    boost::hash_combine(seed, snapshot.quotaGuardPaused);
    boost::hash_combine(seed, snapshot.weeklyPercentUsed.has_value());
    if (snapshot.weeklyPercentUsed) {
        // Negative and positive zero are equal, so they must hash alike.
        double value = *snapshot.weeklyPercentUsed == 0 ? 0.0 : *snapshot.weeklyPercentUsed;
        boost::hash_combine(seed, value);
    }
    return seed;
}
