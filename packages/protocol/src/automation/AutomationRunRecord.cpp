#include "nuvik/automation/AutomationRunRecord.hpp"

#include <boost/container_hash/hash.hpp>

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RAW_ENUM_TABLE(AutomationRunOutcome, (coding::RawTable<AutomationRunOutcome>{
                                                    {AutomationRunOutcome::started, "started"},
                                                    {AutomationRunOutcome::pausedQuotaGuard, "paused_quota_guard"},
                                                    {AutomationRunOutcome::skippedNoEvent, "skipped_no_event"},
                                                    {AutomationRunOutcome::failed, "failed"},
                                                }))

std::string_view title(AutomationRunOutcome outcome) {
    switch (outcome) {
        case AutomationRunOutcome::started: return "Started";
        case AutomationRunOutcome::pausedQuotaGuard: return "Paused (Quota Guard)";
        case AutomationRunOutcome::skippedNoEvent: return "Skipped";
        case AutomationRunOutcome::failed: return "Failed";
    }
    return {};
}

NUVIK_WIRE_RECORD(AutomationRunRecord)

}  // namespace nuvik

std::size_t std::hash<nuvik::AutomationRunRecord>::operator()(const nuvik::AutomationRunRecord& record) const noexcept {
    std::size_t seed = 0;
    boost::hash_combine(seed, record.id);
    boost::hash_combine(seed, record.ruleId);
    boost::hash_combine(seed, record.startedAt.time_since_epoch().count());
    boost::hash_combine(seed, nuvik::rawValue(record.outcome));
    for (const auto& text : {record.sessionId, record.worktreeBranch}) {
        boost::hash_combine(seed, text.has_value());
        if (text) boost::hash_combine(seed, *text);
    }
    boost::hash_combine(seed, record.summary);
    return seed;
}
