#include <algorithm>
#include <cmath>

#include "Today/TodayLedger.hpp"

namespace nuvik::host {

namespace {

double length(const std::vector<TodayLedger::Interval>& intervals) {
    double total = 0;
    for (const auto& interval : intervals) total += interval.end - interval.start;
    return total;
}

// Larger first; equal ones by name.
std::vector<TodayStats::TimeRow> ranked(const std::map<std::string, double>& totals, std::size_t limit) {
    std::vector<std::pair<std::string, double>> rows(totals.begin(), totals.end());
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first < b.first;
    });
    if (rows.size() > limit) rows.resize(limit);
    std::vector<TodayStats::TimeRow> out;
    for (auto& [name, seconds] : rows) out.push_back({name, seconds});
    return out;
}

}  // namespace

Date TodayLedger::date(double seconds) {
    return Date{std::chrono::microseconds(
        static_cast<std::int64_t>(std::llround((seconds + TodayCalendar::referenceOffset) * 1e6)))};
}

TodayStats TodayLedger::stats(double now, const std::map<std::string, std::string>& titles) const {
    // Stored intervals plus the running periods up to now.
    std::map<std::string, std::vector<Interval>> table = bySession.value_or(std::map<std::string, std::vector<Interval>>{});
    for (const auto& [key, start] : workingSince) {
        auto& list = table[key];
        list.push_back({std::max(dayStart, start), now});
        list = merged(std::move(list));
    }

    std::map<std::string, double> totals;
    std::vector<Interval> all;
    double sessionSum = 0;
    for (const auto& [key, list] : table) {
        const double total = length(list);
        totals[key] = total;
        sessionSum += total;
        all.insert(all.end(), list.begin(), list.end());
    }
    const auto unionTimeline = merged(std::move(all));
    std::vector<Interval> withWorked = worked;
    withWorked.insert(withWorked.end(), unionTimeline.begin(), unionTimeline.end());
    const auto combined = merged(std::move(withWorked));

    auto displayName = [&](const std::string& key) {
        if (auto title = titles.find(key); title != titles.end()) return title->second;
        std::optional<std::string> agent;
        if (labels)
            if (auto label = labels->find(key); label != labels->end()) agent = label->second.agent;
        return TodayStats::displayName(std::nullopt, agent, key);
    };

    TodayStats stats;
    stats.dayStart = date(dayStart);
    stats.agentSeconds = length(combined);
    stats.agentHoursSeconds = std::max(0.0, length(combined) - length(unionTimeline)) + sessionSum;
    stats.agentCount = static_cast<std::int64_t>(table.size());
    if (incompleteWork.value_or(false) || !worked.empty()) stats.isLowerBound = true;
    if (combined.size() <= maxTimelineIntervals) {
        std::vector<TodayStats::DateInterval> timeline;
        for (const auto& interval : combined) timeline.push_back({date(interval.start), interval.end - interval.start});
        stats.activeIntervals = std::move(timeline);
    }

    auto sessions = ranked(totals, topSessionRows);
    for (auto& row : sessions) row.name = displayName(row.name);
    stats.topSessions = std::move(sessions);

    std::map<std::string, double> byRepository;
    for (const auto& [key, total] : totals) {
        std::string repo = "Unassigned";
        if (labels)
            if (auto label = labels->find(key); label != labels->end() && label->second.repo) repo = *label->second.repo;
        byRepository[repo] += total;
    }
    stats.repositories = ranked(byRepository, repositoryRows);

    std::vector<TodayStats::Wait> waits;
    if (waitLog)
        for (auto it = waitLog->rbegin(); it != waitLog->rend() && waits.size() < waitRows; ++it)
            waits.push_back({displayName(it->name), date(it->since), it->answerSeconds, it->pending});
    stats.waits = std::move(waits);

    stats.sessionsActive = static_cast<std::int64_t>(active.size());
    stats.neededYou = neededYou;
    if (answerCount) stats.answerCount = answerCount;
    else if (answers.size() <= maxAnswers - 1) stats.answerCount = static_cast<std::int64_t>(answers.size());
    stats.medianAnswerSeconds = TodayStats::median(answers);
    stats.workingNow = static_cast<std::int64_t>(workingSince.size());
    stats.asOf = date(now);
    return stats;
}

}  // namespace nuvik::host
