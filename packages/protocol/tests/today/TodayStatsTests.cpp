#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/today/TodayStats.hpp"

namespace nuvik::test {
namespace {

using namespace std::chrono_literals;
const Date dayStart = DateCoding::parse("2026-12-16T23:00:00Z").value();
const Date asOf = DateCoding::parse("2026-12-17T12:00:00Z").value();

const char* requiredOnly =
    R"({"agentSeconds":0,"asOf":"2026-12-17T12:00:00Z","dayStart":"2026-12-16T23:00:00Z","neededYou":0,)"
    R"("sessionsActive":0,"workingNow":0})";

TEST(TodayStats, WireForms) {
    auto bare = read<TodayStats>(requiredOnly);
    ASSERT_TRUE(bare) << bare.error().message();
    TodayStats expected;
    expected.dayStart = dayStart;
    expected.asOf = asOf;
    EXPECT_EQ(*bare, expected);
    // Fractional seconds: the text of a whole-number double is the core coder's choice.
    std::string reencoded = requiredOnly;
    reencoded.replace(reencoded.find("0,"), 1, "0.5");
    bare->agentSeconds = 0.5;
    EXPECT_EQ(wire(*bare), reencoded);

    TodayStats full = expected;
    full.agentSeconds = 5400.5;
    full.agentHoursSeconds = 7200.25;
    full.agentCount = 2;
    full.isLowerBound = true;
    full.activeIntervals = std::vector<TodayStatsInterval>{{dayStart + 3600s, 5400.5}};
    full.topSessions = std::vector<TodayStatsTimeRow>{{"Fix login", 4000.5}, {"Codex · a1b2c3", 3199.75}};
    full.repositories = std::vector<TodayStatsTimeRow>{{"Unassigned", 7200.25}};
    full.waits = std::vector<TodayStatsWait>{{"Fix login", asOf - 60s, std::nullopt, true},
                                             {"Fix login", asOf - 600s, 12.5, false}};
    full.sessionsActive = 2;
    full.neededYou = 2;
    full.answerCount = 1;
    full.medianAnswerSeconds = 12.5;
    full.workingNow = 1;
    auto text = wire(full);
    EXPECT_EQ(text,
              R"({"activeIntervals":[{"duration":5400.5,"start":"2026-12-17T00:00:00Z"}],"agentCount":2,)"
              R"("agentHoursSeconds":7200.25,"agentSeconds":5400.5,"answerCount":1,"asOf":"2026-12-17T12:00:00Z",)"
              R"("dayStart":"2026-12-16T23:00:00Z","isLowerBound":true,"medianAnswerSeconds":12.5,"neededYou":2,)"
              R"("repositories":[{"name":"Unassigned","seconds":7200.25}],"sessionsActive":2,)"
              R"("topSessions":[{"name":"Fix login","seconds":4000.5},{"name":"Codex · a1b2c3","seconds":3199.75}],)"
              R"("waits":[{"name":"Fix login","pending":true,"since":"2026-12-17T11:59:00Z"},)"
              R"({"answerSeconds":12.5,"name":"Fix login","pending":false,"since":"2026-12-17T11:50:00Z"}],"workingNow":1})");
    EXPECT_EQ(read<TodayStats>(text), full);

    auto pendingAnswered = read<TodayStatsWait>(R"({"name":"n","since":"2026-12-17T11:59:00Z","answerSeconds":3,"pending":true})");
    EXPECT_TRUE(pendingAnswered) << "no cross-field check";

    std::string noSeconds = requiredOnly;
    noSeconds.replace(noSeconds.find(R"("agentSeconds":0,)"), 17, "");
    EXPECT_FALSE(read<TodayStats>(noSeconds));
    std::string badRow = requiredOnly;
    badRow.insert(1, R"("topSessions":[{"name":"x"}],)");
    EXPECT_FALSE(read<TodayStats>(badRow));
    std::string badInterval = requiredOnly;
    badInterval.insert(1, R"("activeIntervals":[{"start":"2026-12-17T00:00:00Z","duration":"1"}],)");
    EXPECT_FALSE(read<TodayStats>(badInterval));
}

TEST(TodayStats, DisplayNameAndMedian) {
    EXPECT_EQ(TodayStats::displayName(std::nullopt, "codex", "a1b2c3d4e5"), "Codex · a1b2c3");
    EXPECT_EQ(TodayStats::displayName(std::nullopt, "codex", "a1b2"), "Codex · a1b2");
    EXPECT_EQ(TodayStats::displayName(std::nullopt, "CLAUDE code", "s-123456789"), "Claude Code · s-1234");
    EXPECT_EQ(TodayStats::displayName(std::nullopt, "élan", "x"), "Élan · x");
    EXPECT_EQ(TodayStats::displayName(std::nullopt, std::nullopt, "0123456789"), "Agent · 012345");
    EXPECT_EQ(TodayStats::displayName("Fix login", "codex", "a1b2c3d4e5"), "Fix login");

    EXPECT_EQ(TodayStats::median({40, 10, 30, 20}), 25);
    EXPECT_EQ(TodayStats::median({30, 10, 20}), 20);
    EXPECT_EQ(TodayStats::median({}), std::nullopt);
}

}  // namespace
}  // namespace nuvik::test
