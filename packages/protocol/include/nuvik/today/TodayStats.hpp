#pragma once
// The figures behind the Today card: how long the agents worked today, on
// what, and how quickly the user answered them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

// The standard coding of a date interval: a start and a length in seconds.
struct TodayStatsInterval {
    Date start{};
    double duration = 0;
    bool operator==(const TodayStatsInterval&) const = default;
};
BOOST_DESCRIBE_STRUCT(TodayStatsInterval, (), (start, duration))
NUVIK_WIRE_CODABLE(TodayStatsInterval);

struct TodayStatsTimeRow {
    std::string name;
    double seconds = 0;
    bool operator==(const TodayStatsTimeRow&) const = default;
};
BOOST_DESCRIBE_STRUCT(TodayStatsTimeRow, (), (name, seconds))
NUVIK_WIRE_CODABLE(TodayStatsTimeRow);

struct TodayStatsWait {
    std::string name;
    Date since{};
    std::optional<double> answerSeconds;
    bool pending = false;
    bool operator==(const TodayStatsWait&) const = default;
};
BOOST_DESCRIBE_STRUCT(TodayStatsWait, (), (name, since, answerSeconds, pending))
NUVIK_WIRE_CODABLE(TodayStatsWait);

struct TodayStats {
    using TimeRow = TodayStatsTimeRow;
    using Wait = TodayStatsWait;
    using DateInterval = TodayStatsInterval;

    Date dayStart{};
    double agentSeconds = 0;
    std::optional<double> agentHoursSeconds;
    std::optional<std::int64_t> agentCount;
    std::optional<bool> isLowerBound;  // written true or left out
    std::optional<std::vector<DateInterval>> activeIntervals;
    std::optional<std::vector<TimeRow>> topSessions;
    std::optional<std::vector<TimeRow>> repositories;
    std::optional<std::vector<Wait>> waits;
    std::int64_t sessionsActive = 0;
    std::int64_t neededYou = 0;
    std::optional<std::int64_t> answerCount;
    std::optional<double> medianAnswerSeconds;
    std::int64_t workingNow = 0;
    Date asOf{};

    // A session's name in rows and waits: its title, else "Agent · a1b2c3"
    // from the agent's capitalised name and the first 6 characters of the id.
    static std::string displayName(const std::optional<std::string>& title, const std::optional<std::string>& agent,
                                   std::string_view sessionId);
    // The middle value, or the mean of the two middle values; none when empty.
    static std::optional<double> median(std::vector<double> values);

    bool operator==(const TodayStats&) const = default;
};
BOOST_DESCRIBE_STRUCT(TodayStats, (),
                      (dayStart, agentSeconds, agentHoursSeconds, agentCount, isLowerBound, activeIntervals,
                       topSessions, repositories, waits, sessionsActive, neededYou, answerCount, medianAnswerSeconds,
                       workingNow, asOf))
NUVIK_WIRE_CODABLE(TodayStats);

}  // namespace nuvik
