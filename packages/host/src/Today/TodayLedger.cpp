#include "Today/TodayLedger.hpp"

#include <algorithm>

#include "nuvik/coding/WireCoder.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {

NUVIK_WIRE_RECORD(TodayLedgerInterval)
NUVIK_WIRE_RECORD(TodayLedgerLabel)
NUVIK_WIRE_RECORD(TodayLedgerWait)
NUVIK_WIRE_RECORD(TodayLedger)

namespace {

enum class Group { needsYou, working, idle, ended };

Group groupOf(const SessionState& state) {
    if (std::holds_alternative<SessionStateNeedsYou>(state)) return Group::needsYou;
    if (std::holds_alternative<SessionStateWorking>(state)) return Group::working;
    if (std::holds_alternative<SessionStateIdle>(state)) return Group::idle;
    return Group::ended;
}

std::string oneLine(const std::string& text, std::int64_t limit) {
    return WireLimits::truncate(text::collapsedWhiteSpace(text), limit);
}

}  // namespace

TodayLedger TodayLedger::fresh(double now, const TodayCalendar& calendar) {
    TodayLedger ledger;
    ledger.dayStart = calendar.startOfDay(now).value_or(now);
    ledger.answerCount = 0;
    ledger.savedAt = ledger.dayStart;
    return ledger;
}

bool TodayLedger::isActive(const std::string& key) const { return std::binary_search(active.begin(), active.end(), key); }

void TodayLedger::insertActive(const std::string& key) {
    auto at = std::lower_bound(active.begin(), active.end(), key);
    if (at != active.end() && *at == key) return;
    if (active.size() >= maxActive) return;
    active.insert(at, key);
}

void TodayLedger::roll(double to, const TodayCalendar& calendar) {
    auto next = calendar.addingOneDay(dayStart);
    if (!next || to < *next) return;
    auto start = calendar.startOfDay(to);
    if (!start) return;
    dayStart = *start;
    worked.clear();
    incompleteWork.reset();
    bySession.reset();
    if (labels)
        std::erase_if(*labels, [&](const auto& entry) {
            return !workingSince.contains(entry.first) && !needsYouSince.contains(entry.first);
        });
    std::vector<Wait> open;
    for (const auto& [key, since] : needsYouSince) open.push_back(Wait{key, since, std::nullopt, true});
    waitLog = std::move(open);
    neededYou = 0;
    answerCount = 0;
    answers.clear();
    for (auto& [key, since] : workingSince) since = dayStart;
    std::vector<std::string> keys;
    for (const auto& [key, since] : workingSince) keys.push_back(key);
    for (const auto& [key, since] : needsYouSince) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    active = std::move(keys);
}

void TodayLedger::observe(const std::string& key, const SessionState& state, double at, const TodayCalendar& calendar) {
    roll(at, calendar);
    switch (groupOf(state)) {
    case Group::ended:
        closeWork(key, at);
        finishWait(key, std::nullopt);
        break;
    case Group::idle:
        closeWork(key, at);
        answer(key, at);
        break;
    case Group::working:
        if (!workingSince.contains(key)) workingSince[key] = std::max(dayStart, at);
        insertActive(key);
        answer(key, at);
        break;
    case Group::needsYou:
        closeWork(key, at);
        if (!needsYouSince.contains(key)) {
            needsYouSince[key] = at;
            ++neededYou;
            recordWait(key, at);
        }
        insertActive(key);
        break;
    }
}

void TodayLedger::closeWork(const std::string& key, double at) {
    auto found = workingSince.find(key);
    if (found == workingSince.end()) return;
    const double start = found->second;
    workingSince.erase(found);
    const double end = std::max(dayStart, at);
    if (end > start) merge({Interval{start, end}}, key, at);
}

void TodayLedger::answer(const std::string& key, double at) {
    auto found = needsYouSince.find(key);
    if (found == needsYouSince.end()) return;
    const double wait = std::max(0.0, at - found->second);
    finishWait(key, wait);
    if (answerCount) ++*answerCount;
    else if (answers.size() <= maxAnswers - 1) answerCount = static_cast<std::int64_t>(answers.size()) + 1;
    const bool full = answers.size() >= maxAnswers;
    answers.push_back(wait);
    if (full) answers.erase(answers.begin(), answers.end() - static_cast<std::ptrdiff_t>(maxAnswers));
}

void TodayLedger::recordWait(const std::string& key, double at) {
    if (!waitLog) waitLog.emplace();
    waitLog->push_back(Wait{key, at, std::nullopt, true});
    if (waitLog->size() > maxWaits) waitLog->erase(waitLog->begin());
}

void TodayLedger::finishWait(const std::string& key, std::optional<double> answered) {
    auto found = needsYouSince.find(key);
    if (found == needsYouSince.end()) return;
    const double since = found->second;
    needsYouSince.erase(found);
    if (!waitLog) return;
    for (auto it = waitLog->rbegin(); it != waitLog->rend(); ++it) {
        if (it->name == key && it->since == since && it->pending) {
            it->pending = false;
            it->answerSeconds = answered;
            return;
        }
    }
}

void TodayLedger::baseline(const std::map<std::string, SessionState>& states, double at,
                           const TodayCalendar& calendar) {
    roll(at, calendar);
    std::vector<std::string> endedWaits;
    for (const auto& [key, since] : needsYouSince) {
        auto state = states.find(key);
        if (state == states.end() || groupOf(state->second) != Group::needsYou) endedWaits.push_back(key);
    }
    // Gone or no longer waiting: not an answer.
    for (const auto& key : endedWaits) finishWait(key, std::nullopt);
    std::vector<std::pair<std::string, double>> endedWork;
    for (const auto& [key, since] : workingSince) {
        auto state = states.find(key);
        if (state == states.end() || groupOf(state->second) != Group::working) endedWork.emplace_back(key, since);
    }
    for (const auto& [key, start] : endedWork) {
        workingSince.erase(key);
        const double end = std::max(dayStart, at);
        if (end > start) merge({Interval{start, end}}, key, at);
    }
    for (const auto& [key, state] : states) observe(key, state, at, calendar);
}

void TodayLedger::resumeAfterRestart() {
    const double cut = std::max(dayStart, savedAt);
    auto open = std::move(workingSince);
    workingSince.clear();
    // The time between the last save and now is not known to be work.
    for (const auto& [key, start] : open)
        if (cut > start) merge({Interval{start, cut}}, key, cut);
}

void TodayLedger::merge(const std::vector<Interval>& intervals, const std::string& key, double at) {
    std::vector<Interval> clipped;
    for (const auto& interval : intervals) {
        Interval cut{std::max(interval.start, dayStart), std::min(interval.end, at)};
        if (cut.end > cut.start) clipped.push_back(cut);
    }
    if (clipped.empty()) return;
    if (!isActive(key)) {
        if (active.size() >= maxActive) {
            incompleteWork = true;
            return;
        }
        insertActive(key);
    }
    if (!bySession) bySession.emplace();
    auto& sessions = *bySession;
    std::vector<Interval> combined = sessions.contains(key) ? sessions[key] : std::vector<Interval>{};
    const std::size_t existing = combined.size();
    combined.insert(combined.end(), clipped.begin(), clipped.end());
    auto all = merged(std::move(combined));
    std::size_t total = 0;
    for (const auto& [name, list] : sessions) total += list.size();
    const std::int64_t free = static_cast<std::int64_t>(maxIntervals) - static_cast<std::int64_t>(total) +
                              static_cast<std::int64_t>(existing);
    const std::size_t room = std::min<std::size_t>(maxSessionIntervals, static_cast<std::size_t>(std::max<std::int64_t>(0, free)));
    if (room < all.size()) {
        incompleteWork = true;
        all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(room));
    }
    sessions[key] = std::move(all);
}

std::vector<TodayLedger::Interval> TodayLedger::merged(std::vector<Interval> intervals) {
    std::stable_sort(intervals.begin(), intervals.end(),
                     [](const Interval& a, const Interval& b) { return a.start < b.start; });
    std::vector<Interval> out;
    for (const auto& interval : intervals) {
        if (!(interval.end > interval.start)) continue;
        if (!out.empty() && interval.start <= out.back().end) out.back().end = std::max(out.back().end, interval.end);
        else out.push_back(interval);
    }
    return out;
}

void TodayLedger::adopt(const std::string& old, const std::string& key) {
    const bool wasActive = isActive(old);
    if (wasActive) active.erase(std::lower_bound(active.begin(), active.end(), old));
    if (!wasActive && !needsYouSince.contains(old)) return;
    insertActive(key);
    if (auto found = workingSince.find(old); found != workingSince.end()) {
        const double start = found->second;
        workingSince.erase(found);
        auto existing = workingSince.find(key);
        workingSince[key] = existing == workingSince.end() ? start : std::min(existing->second, start);
    }
    if (auto found = needsYouSince.find(old); found != needsYouSince.end()) {
        const double since = found->second;
        needsYouSince.erase(found);
        needsYouSince[key] = since;
    }
    if (bySession) {
        if (auto found = bySession->find(old); found != bySession->end()) {
            auto moved = std::move(found->second);
            bySession->erase(found);
            auto& target = (*bySession)[key];
            target.insert(target.end(), moved.begin(), moved.end());
            target = merged(std::move(target));
        }
    }
    if (waitLog)
        for (auto& wait : *waitLog)
            if (wait.name == old) wait.name = key;
    if (labels) labels->erase(old);
}

void TodayLedger::label(const std::string& key, const std::string& agent, const std::optional<std::string>& repo) {
    if (!labels) labels.emplace();
    auto existing = labels->find(key);
    if (existing == labels->end() && labels->size() >= maxLabels) return;
    std::optional<std::string> repoText;
    if (repo) repoText = oneLine(*repo, repoCharacters);
    else if (existing != labels->end()) repoText = existing->second.repo;
    Label next{oneLine(agent, agentCharacters), std::move(repoText)};
    if (existing != labels->end() && existing->second == next) return;
    (*labels)[key] = std::move(next);
}

}  // namespace nuvik::host
