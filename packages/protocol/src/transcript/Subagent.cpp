#include "nuvik/transcript/Subagent.hpp"

#include <algorithm>
#include <set>

#include "nuvik/coding/WireCoder.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik {

NUVIK_WIRE_RAW_ENUM_OR_UNKNOWN(SubagentSummary::Status)
NUVIK_WIRE_RECORD(SubagentSummary)
NUVIK_WIRE_RECORD(SubagentTranscript)

namespace {

std::string cut(const std::string& text, std::size_t limit) {
    return WireLimits::truncate(text, static_cast<std::int64_t>(limit));
}

// Undated summaries sort as the distant past: before every real date.
std::optional<Date> orderTime(const SubagentSummary& s) { return s.lastActivityAt ? s.lastActivityAt : s.startedAt; }

}  // namespace

SubagentSummary SubagentSummary::capped() const {
    SubagentSummary copy = *this;
    copy.id = text::prefixGraphemes(id, static_cast<std::size_t>(WireLimits::maxSubagentIDCharacters));
    copy.title = cut(title, maxTitleCharacters);
    if (agentType) copy.agentType = cut(*agentType, maxAgentTypeCharacters);
    if (activityLine) copy.activityLine = cut(*activityLine, maxActivityLineCharacters);
    return copy;
}

std::vector<SubagentSummary> SubagentSummary::ordered(std::vector<SubagentSummary> summaries) {
    struct Keyed {
        SubagentSummary summary;
        std::string canonicalId;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(summaries.size());
    for (auto& s : summaries) {
        std::string canonical = text::canonicalComposed(s.id);
        keyed.push_back({std::move(s), std::move(canonical)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        const bool aRunning = a.summary.status == Status::running;
        const bool bRunning = b.summary.status == Status::running;
        if (aRunning != bRunning) return aRunning;
        const auto aTime = orderTime(a.summary);
        const auto bTime = orderTime(b.summary);
        if (aTime != bTime) return aTime > bTime;  // an absent time is the smallest
        // UTF-8 byte order is scalar order.
        return a.canonicalId < b.canonicalId;
    });
    std::vector<SubagentSummary> result;
    result.reserve(keyed.size());
    for (auto& k : keyed) result.push_back(std::move(k.summary));
    return result;
}

std::optional<std::vector<SubagentSummary>> SubagentSummary::rowList(
    std::optional<std::vector<SubagentSummary>> summaries) {
    const auto limit = static_cast<std::size_t>(WireLimits::maxSubagents);
    std::vector<SubagentSummary> kept;
    // A client names a subagent by its id, so two equal ids on one row would
    // make readSubagent ambiguous. Equal means canonically equivalent.
    std::set<std::string> ids;
    for (auto& s : ordered(summaries.value_or(std::vector<SubagentSummary>{}))) {
        if (kept.size() == limit) break;
        SubagentSummary c = s.capped();
        if (!ids.insert(text::canonicalComposed(c.id)).second) continue;
        kept.push_back(std::move(c));
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

std::size_t SubagentSummary::runningCount(const std::optional<std::vector<SubagentSummary>>& summaries) {
    if (!summaries) return 0;
    return static_cast<std::size_t>(std::count_if(summaries->begin(), summaries->end(),
                                                  [](const auto& s) { return s.status == Status::running; }));
}

}  // namespace nuvik
