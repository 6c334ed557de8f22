#pragma once
// The record behind the Today card for one calendar day: when each session
// worked, when and how often sessions waited for the user, how long answers
// took, and a label per session. A plain value: the tracker owns the one
// instance, feeds it and stores it as today.json. Every date is seconds since
// 2001-01-01T00:00:00 UTC; every list and map is bounded, and the bounds are
// kept by dropping the oldest entries.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "Today/TodayCalendar.hpp"
#include "nuvik/WireCoding.hpp"
#include "nuvik/session/SessionState.hpp"
#include "nuvik/today/TodayStats.hpp"

namespace nuvik::host {

struct TodayLedgerInterval {
    double start = 0;
    double end = 0;
    bool operator==(const TodayLedgerInterval&) const = default;
};
BOOST_DESCRIBE_STRUCT(TodayLedgerInterval, (), (start, end))
NUVIK_WIRE_CODABLE(TodayLedgerInterval);

struct TodayLedgerLabel {
    std::string agent;
    std::optional<std::string> repo;
    bool operator==(const TodayLedgerLabel&) const = default;
};
BOOST_DESCRIBE_STRUCT(TodayLedgerLabel, (), (agent, repo))
NUVIK_WIRE_CODABLE(TodayLedgerLabel);

// One wait for the user; `name` is the session key.
struct TodayLedgerWait {
    std::string name;
    double since = 0;
    std::optional<double> answerSeconds;
    bool pending = false;
    bool operator==(const TodayLedgerWait&) const = default;
};
BOOST_DESCRIBE_STRUCT(TodayLedgerWait, (), (name, since, answerSeconds, pending))
NUVIK_WIRE_CODABLE(TodayLedgerWait);

struct TodayLedger {
    using Interval = TodayLedgerInterval;
    using Label = TodayLedgerLabel;
    using Wait = TodayLedgerWait;

    static constexpr std::size_t maxActive = 5'000;
    static constexpr std::size_t maxLabels = 5'000;
    static constexpr std::size_t maxSessionIntervals = 2'000;
    static constexpr std::size_t maxIntervals = 30'000;
    static constexpr std::size_t maxWaits = 2'000;
    static constexpr std::size_t maxAnswers = 2'000;
    static constexpr std::int64_t agentCharacters = 24;
    static constexpr std::int64_t repoCharacters = 64;

    double dayStart = 0;
    // Unattributed work of an earlier layout; counted, never added to.
    std::vector<Interval> worked;
    std::optional<bool> incompleteWork;
    std::optional<std::map<std::string, std::vector<Interval>>> bySession;
    std::optional<std::map<std::string, Label>> labels;
    std::optional<std::vector<Wait>> waitLog;
    // A set: kept sorted, without repeats.
    std::vector<std::string> active;
    std::int64_t neededYou = 0;
    std::optional<std::int64_t> answerCount;
    std::vector<double> answers;
    std::map<std::string, double> workingSince;
    std::map<std::string, double> needsYouSince;
    double savedAt = 0;

    bool operator==(const TodayLedger&) const = default;

    // The ledger of a day without a usable file.
    static TodayLedger fresh(double now, const TodayCalendar& calendar);

    void roll(double to, const TodayCalendar& calendar);
    void observe(const std::string& key, const SessionState& state, double at, const TodayCalendar& calendar);
    void baseline(const std::map<std::string, SessionState>& states, double at, const TodayCalendar& calendar);
    void resumeAfterRestart();
    void merge(const std::vector<Interval>& intervals, const std::string& key, double at);
    void adopt(const std::string& old, const std::string& key);
    void label(const std::string& key, const std::string& agent, const std::optional<std::string>& repo);
    // The sorted union; touching intervals join and empty ones vanish.
    static std::vector<Interval> merged(std::vector<Interval> intervals);

    static constexpr std::size_t topSessionRows = 8;
    static constexpr std::size_t repositoryRows = 256;
    static constexpr std::size_t waitRows = 256;
    static constexpr std::size_t maxTimelineIntervals = 1'024;
    // The day's figures at `now`, running periods counted up to it; `titles`
    // names sessions by key. Changes nothing.
    TodayStats stats(double now, const std::map<std::string, std::string>& titles) const;
    // A ledger date as a wire date.
    static Date date(double seconds);

    bool isActive(const std::string& key) const;

private:
    void insertActive(const std::string& key);
    void closeWork(const std::string& key, double at);
    void answer(const std::string& key, double at);
    void recordWait(const std::string& key, double at);
    void finishWait(const std::string& key, std::optional<double> answer);
};
BOOST_DESCRIBE_STRUCT(TodayLedger, (),
                      (dayStart, worked, incompleteWork, bySession, labels, waitLog, active, neededYou, answerCount,
                       answers, workingSince, needsYouSince, savedAt))
NUVIK_WIRE_CODABLE(TodayLedger);

}  // namespace nuvik::host
