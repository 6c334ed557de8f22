#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Today/TodayLedger.hpp"

namespace nuvik::host::testing {
namespace {

using Interval = TodayLedger::Interval;

struct Day {
    std::shared_ptr<const TodayCalendar> calendar = TodayCalendar::fixed(0);
    double start = *calendar->startOfDay(800'000'000);
    double at(int hours, int minutes, int seconds = 0) const { return start + hours * 3600.0 + minutes * 60.0 + seconds; }
    TodayLedger fresh() const { return TodayLedger::fresh(at(0, 0), *calendar); }
};

const SessionState working = SessionState::working();
const SessionState idle = SessionState::idle();
const SessionState waiting = SessionState::needsYou(NeedsYouReason::permission);
const SessionState done = SessionState::done();

TEST(TodayLedger, AFreshLedgerStartsAtTheStartOfTheDayAndCodesAsNumbers) {
    Day day;
    auto ledger = TodayLedger::fresh(day.at(13, 30), *day.calendar);
    EXPECT_EQ(ledger.dayStart, day.start);
    EXPECT_EQ(ledger.savedAt, day.start);
    EXPECT_EQ(ledger.answerCount, std::optional<std::int64_t>(0));
    EXPECT_FALSE(ledger.bySession.has_value());

    ledger.observe("k", working, day.at(9, 0), *day.calendar);
    ledger.observe("k", idle, day.at(9, 30, 0) + 0.125, *day.calendar);
    ledger.observe("w", waiting, day.at(10, 0), *day.calendar);
    ledger.label("k", "claude", std::string("repo"));
    auto text = WireCoding::wireEncoder().encode(ledger);
    ASSERT_TRUE(text.has_value());
    auto json = Json::parse(*text);
    EXPECT_TRUE(json["dayStart"].is_number());
    EXPECT_TRUE(json["waitLog"][0]["since"].is_number());
    EXPECT_FALSE(json["waitLog"][0].contains("answerSeconds"));
    EXPECT_FALSE(json.contains("incompleteWork"));
    auto back = WireCoding::decoder().decode<TodayLedger>(*text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, ledger);

    // Other keys are ignored; a missing required key fails the whole file.
    json["extra"] = 1;
    EXPECT_TRUE(WireCoding::decoder().decode<TodayLedger>(json.dump()).has_value());
    json.erase("neededYou");
    EXPECT_FALSE(WireCoding::decoder().decode<TodayLedger>(json.dump()).has_value());
}

TEST(TodayLedger, WorkAcrossMidnightCountsFromTheNewDay) {
    Day day;
    auto ledger = day.fresh();
    ledger.observe("k", working, day.at(23, 50), *day.calendar);
    ledger.observe("k", working, day.at(24, 5), *day.calendar);
    EXPECT_EQ(ledger.dayStart, day.at(24, 0));
    EXPECT_FALSE(ledger.bySession.has_value());
    EXPECT_EQ(ledger.workingSince.at("k"), day.at(24, 0));
    ledger.observe("k", idle, day.at(24, 20), *day.calendar);
    EXPECT_EQ(ledger.bySession->at("k"), (std::vector<Interval>{{day.at(24, 0), day.at(24, 20)}}));
}

TEST(TodayLedger, AWaitAnsweredAfterMidnightBelongsToTheNewDay) {
    Day day;
    auto ledger = day.fresh();
    ledger.observe("k", waiting, day.at(23, 55), *day.calendar);
    EXPECT_EQ(ledger.neededYou, 1);
    ledger.observe("k", working, day.at(24, 5), *day.calendar);
    EXPECT_EQ(ledger.neededYou, 0);
    ASSERT_TRUE(ledger.waitLog.has_value());
    EXPECT_EQ(*ledger.waitLog, (std::vector<TodayLedger::Wait>{{"k", day.at(23, 55), 600.0, false}}));
    EXPECT_EQ(ledger.answers, std::vector<double>{600.0});
    EXPECT_EQ(ledger.answerCount, std::optional<std::int64_t>(1));
}

TEST(TodayLedger, TouchingPeriodsJoinAndSeparateOnesStayApart) {
    struct Case {
        int resumeMinute;
        std::vector<std::pair<int, int>> expected;  // minutes after 10:00
    };
    for (const auto& c : {Case{5, {{0, 10}}}, Case{6, {{0, 5}, {6, 10}}}}) {
        Day day;
        auto ledger = day.fresh();
        ledger.observe("k", working, day.at(10, 0), *day.calendar);
        ledger.observe("k", idle, day.at(10, 5), *day.calendar);
        ledger.observe("k", working, day.at(10, c.resumeMinute), *day.calendar);
        ledger.observe("k", idle, day.at(10, 10), *day.calendar);
        std::vector<Interval> expected;
        for (auto [from, to] : c.expected) expected.push_back({day.at(10, from), day.at(10, to)});
        EXPECT_EQ(ledger.bySession->at("k"), expected) << c.resumeMinute;
    }
}

TEST(TodayLedger, WaitsAreCountedOnceAndEndWithOrWithoutAnAnswer) {
    Day day;
    auto ledger = day.fresh();
    ledger.observe("k", waiting, day.at(9, 0), *day.calendar);
    auto once = ledger;
    ledger.observe("k", SessionState::needsYou(NeedsYouReason::question), day.at(9, 1), *day.calendar);
    EXPECT_EQ(ledger, once);
    ledger.observe("k", done, day.at(9, 2), *day.calendar);
    EXPECT_TRUE(ledger.needsYouSince.empty());
    EXPECT_EQ(*ledger.waitLog, (std::vector<TodayLedger::Wait>{{"k", day.at(9, 0), std::nullopt, false}}));
    EXPECT_TRUE(ledger.answers.empty());
    EXPECT_EQ(ledger.answerCount, std::optional<std::int64_t>(0));

    // Only the newest pending entry with the open wait's start is answered.
    ledger.waitLog->push_back({"k", day.at(9, 10), std::nullopt, true});
    ledger.observe("k", waiting, day.at(9, 20), *day.calendar);
    ledger.waitLog->insert(ledger.waitLog->begin(), {"k", day.at(9, 20), std::nullopt, true});
    ledger.observe("k", idle, day.at(9, 21), *day.calendar);
    EXPECT_EQ(ledger.waitLog->front(), (TodayLedger::Wait{"k", day.at(9, 20), std::nullopt, true}));
    EXPECT_EQ(ledger.waitLog->at(2), (TodayLedger::Wait{"k", day.at(9, 10), std::nullopt, true}));
    EXPECT_EQ(ledger.waitLog->back(), (TodayLedger::Wait{"k", day.at(9, 20), 60.0, false}));
}

TEST(TodayLedger, IntervalBoundsKeepTheNewestAndSayWorkIsIncomplete) {
    Day day;
    // 2,000 stored for one session, then one more disjoint.
    {
        auto ledger = day.fresh();
        std::vector<Interval> many;
        for (int i = 0; i < 2'000; ++i) many.push_back({day.at(0, 0, i * 2), day.at(0, 0, i * 2 + 1)});
        ledger.merge(many, "k", day.at(12, 0));
        EXPECT_FALSE(ledger.incompleteWork.has_value());
        ledger.merge({{day.at(11, 0), day.at(11, 1)}}, "k", day.at(12, 0));
        EXPECT_EQ(ledger.incompleteWork, std::optional<bool>(true));
        ASSERT_EQ(ledger.bySession->at("k").size(), 2'000u);
        EXPECT_EQ(ledger.bySession->at("k").front().start, day.at(0, 0, 2));
        EXPECT_EQ(ledger.bySession->at("k").back().start, day.at(11, 0));
    }
    // 29,990 stored for others leave room for 10.
    {
        auto ledger = day.fresh();
        for (int s = 0; s < 15; ++s) {
            std::vector<Interval> list;
            const int count = s < 14 ? 2'000 : 1'990;
            for (int i = 0; i < count; ++i) list.push_back({day.at(0, 0, i * 2), day.at(0, 0, i * 2 + 1)});
            ledger.merge(list, fmt::format("s{}", s), day.at(12, 0));
        }
        EXPECT_FALSE(ledger.incompleteWork.has_value());
        std::vector<Interval> twelve;
        for (int i = 0; i < 12; ++i) twelve.push_back({day.at(1, i), day.at(1, i, 30)});
        ledger.merge(twelve, "new", day.at(12, 0));
        EXPECT_EQ(ledger.bySession->at("new").size(), 10u);
        EXPECT_EQ(ledger.bySession->at("new").front().start, day.at(1, 2));
        EXPECT_EQ(ledger.incompleteWork, std::optional<bool>(true));
    }
    // With 5,000 active sessions a new key gets no intervals, yet its period opens.
    {
        auto ledger = day.fresh();
        for (int i = 0; i < 5'000; ++i) ledger.observe(fmt::format("a{}", i), waiting, day.at(1, 0), *day.calendar);
        ledger.merge({{day.at(2, 0), day.at(3, 0)}}, "late", day.at(4, 0));
        EXPECT_EQ(ledger.incompleteWork, std::optional<bool>(true));
        EXPECT_FALSE(ledger.bySession.has_value());
        ledger.observe("late", working, day.at(4, 0), *day.calendar);
        EXPECT_TRUE(ledger.workingSince.contains("late"));
        EXPECT_FALSE(ledger.isActive("late"));
    }
}

TEST(TodayLedger, AnOldLayoutWithFullAnswersKeepsItsCountAbsent) {
    Day day;
    auto ledger = day.fresh();
    ledger.answerCount.reset();
    ledger.answers.assign(2'000, 1.0);
    ledger.observe("k", waiting, day.at(9, 0), *day.calendar);
    ledger.observe("k", working, day.at(9, 0, 7), *day.calendar);
    EXPECT_FALSE(ledger.answerCount.has_value());
    ASSERT_EQ(ledger.answers.size(), 2'000u);
    EXPECT_EQ(ledger.answers.back(), 7.0);

    auto shorter = day.fresh();
    shorter.answerCount.reset();
    shorter.answers.assign(5, 1.0);
    shorter.observe("k", waiting, day.at(9, 0), *day.calendar);
    shorter.observe("k", idle, day.at(9, 1), *day.calendar);
    EXPECT_EQ(shorter.answerCount, std::optional<std::int64_t>(6));
}

TEST(TodayLedger, ARestartClosesOpenPeriodsAtTheLastSave) {
    Day day;
    auto ledger = day.fresh();
    ledger.observe("k", working, day.at(9, 0), *day.calendar);
    ledger.observe("w", waiting, day.at(9, 5), *day.calendar);
    ledger.savedAt = day.at(9, 30);
    ledger.resumeAfterRestart();
    EXPECT_TRUE(ledger.workingSince.empty());
    EXPECT_EQ(ledger.bySession->at("k"), (std::vector<Interval>{{day.at(9, 0), day.at(9, 30)}}));
    EXPECT_TRUE(ledger.needsYouSince.contains("w"));

    // Saved before today began: periods since the day's start are dropped.
    auto stale = day.fresh();
    stale.observe("k", working, day.at(1, 0), *day.calendar);
    stale.savedAt = day.at(-2, 0);
    stale.resumeAfterRestart();
    EXPECT_TRUE(stale.workingSince.empty());
    EXPECT_FALSE(stale.bySession.has_value());
}

TEST(TodayLedger, MergedSortsJoinsAndDropsEmptyIntervals) {
    EXPECT_TRUE(TodayLedger::merged({}).empty());
    EXPECT_TRUE(TodayLedger::merged({{5, 5}}).empty());
    EXPECT_EQ(TodayLedger::merged({{10, 20}, {1, 3}, {3, 4}, {15, 25}, {30, 30}, {8, 9}}),
              (std::vector<Interval>{{1, 4}, {8, 9}, {10, 25}}));
}

TEST(TodayLedger, AdoptMovesEverythingOfAnActiveOrWaitingSession) {
    Day day;
    auto ledger = day.fresh();
    // Neither active nor waiting: nothing moves.
    ledger.label("lonely", "codex", std::nullopt);
    auto before = ledger;
    ledger.adopt("lonely", "other");
    EXPECT_EQ(ledger, before);

    ledger.observe("old", working, day.at(8, 0), *day.calendar);
    ledger.observe("old", idle, day.at(8, 30), *day.calendar);
    ledger.observe("old", working, day.at(9, 0), *day.calendar);
    ledger.observe("new", working, day.at(9, 10), *day.calendar);
    ledger.merge({{day.at(7, 0), day.at(7, 10)}}, "new", day.at(9, 10));
    ledger.label("old", "claude", std::string("r"));
    ledger.adopt("old", "new");
    EXPECT_FALSE(ledger.isActive("old"));
    EXPECT_TRUE(ledger.isActive("new"));
    EXPECT_EQ(ledger.workingSince.at("new"), day.at(9, 0));
    EXPECT_FALSE(ledger.workingSince.contains("old"));
    EXPECT_EQ(ledger.bySession->at("new"),
              (std::vector<Interval>{{day.at(7, 0), day.at(7, 10)}, {day.at(8, 0), day.at(8, 30)}}));
    EXPECT_FALSE(ledger.labels->contains("old"));

    ledger.observe("waiter", waiting, day.at(10, 0), *day.calendar);
    ledger.adopt("waiter", "renamed");
    EXPECT_EQ(ledger.needsYouSince.at("renamed"), day.at(10, 0));
    EXPECT_EQ(ledger.waitLog->back().name, "renamed");
}

TEST(TodayLedger, LabelsAreOneLineCutAndKeepTheirRepository) {
    TodayLedger ledger;
    ledger.label("k", "claude\n   code", std::string(70, 'r'));
    EXPECT_EQ(ledger.labels->at("k"), (TodayLedger::Label{"claude code", std::string(63, 'r') + "\xE2\x80\xA6"}));
    ledger.label("k", "codex", std::nullopt);
    EXPECT_EQ(ledger.labels->at("k"), (TodayLedger::Label{"codex", std::string(63, 'r') + "\xE2\x80\xA6"}));
    for (int i = 0; i < 5'000; ++i) ledger.label(fmt::format("x{}", i), "a", std::nullopt);
    EXPECT_FALSE(ledger.labels->contains("x4999"));
    ledger.label("k", "again", std::nullopt);
    EXPECT_EQ(ledger.labels->at("k").agent, "again");
}

TEST(TodayLedger, TheDayRollsExactlyAtItsEnd) {
    Day day;
    auto ledger = day.fresh();
    ledger.observe("k", waiting, day.at(10, 0), *day.calendar);
    ledger.roll(day.at(24, 0, -1), *day.calendar);
    EXPECT_EQ(ledger.dayStart, day.start);
    EXPECT_EQ(ledger.neededYou, 1);
    ledger.roll(day.at(24, 0), *day.calendar);
    EXPECT_EQ(ledger.dayStart, day.at(24, 0));
    EXPECT_EQ(ledger.neededYou, 0);
    EXPECT_EQ(ledger.active, std::vector<std::string>{"k"});
}

TEST(TodayLedger, ABaselineEndsWhatTheListNoLongerShows) {
    Day day;
    auto ledger = day.fresh();
    ledger.observe("gone", working, day.at(9, 0), *day.calendar);
    ledger.observe("asks", waiting, day.at(9, 0), *day.calendar);
    ledger.observe("stays", working, day.at(9, 0), *day.calendar);
    ledger.baseline({{"stays", working}, {"asks", idle}, {"fresh", working}}, day.at(9, 30), *day.calendar);
    EXPECT_EQ(ledger.bySession->at("gone"), (std::vector<Interval>{{day.at(9, 0), day.at(9, 30)}}));
    EXPECT_FALSE(ledger.needsYouSince.contains("asks"));
    // Ended by the baseline, not answered.
    EXPECT_TRUE(ledger.answers.empty());
    EXPECT_EQ(ledger.waitLog->back(), (TodayLedger::Wait{"asks", day.at(9, 0), std::nullopt, false}));
    EXPECT_EQ(ledger.workingSince.at("stays"), day.at(9, 0));
    EXPECT_EQ(ledger.workingSince.at("fresh"), day.at(9, 30));
}

}  // namespace
}  // namespace nuvik::host::testing

namespace nuvik::host::testing {
namespace {

TEST(TodayStatistics, OverlappingSessionsCountOnceInTheTimelineAndTwiceInAgentHours) {
    Day day;
    auto ledger = day.fresh();
    ledger.merge({{day.at(10, 0), day.at(11, 0)}}, "a", day.at(12, 0));
    ledger.merge({{day.at(10, 0), day.at(11, 0)}}, "b", day.at(12, 0));
    auto stats = ledger.stats(day.at(12, 0), {});
    EXPECT_EQ(stats.agentSeconds, 3'600);
    EXPECT_EQ(stats.agentHoursSeconds, std::optional<double>(7'200));
    EXPECT_EQ(stats.agentCount, std::optional<std::int64_t>(2));
    ASSERT_TRUE(stats.activeIntervals.has_value());
    EXPECT_EQ(*stats.activeIntervals,
              (std::vector<TodayStats::DateInterval>{{TodayLedger::date(day.at(10, 0)), 3'600}}));
    EXPECT_FALSE(stats.isLowerBound.has_value());

    // Only unattributed work of an earlier layout.
    auto old = day.fresh();
    old.worked = {{day.at(8, 0), day.at(8, 30)}};
    auto oldStats = old.stats(day.at(12, 0), {});
    EXPECT_EQ(oldStats.agentSeconds, 1'800);
    EXPECT_EQ(oldStats.agentHoursSeconds, std::optional<double>(1'800));
    EXPECT_EQ(oldStats.agentCount, std::optional<std::int64_t>(0));
    EXPECT_EQ(oldStats.isLowerBound, std::optional<bool>(true));
}

TEST(TodayStatistics, RunningPeriodsCountUpToNowFromTheDaysStartWithoutBeingStored) {
    Day day;
    auto ledger = day.fresh();
    ledger.observe("k", working, day.at(9, 0), *day.calendar);
    ledger.workingSince["early"] = day.at(-1, 0);
    auto stats = ledger.stats(day.at(9, 30), {});
    ASSERT_TRUE(stats.topSessions.has_value());
    EXPECT_EQ(stats.workingNow, 2);
    auto seconds = [&](const std::string& prefix) {
        for (const auto& row : *stats.topSessions)
            if (row.name.find(prefix) != std::string::npos) return row.seconds;
        return -1.0;
    };
    EXPECT_EQ(seconds("\xC2\xB7 k"), 1'800);
    EXPECT_EQ(seconds("\xC2\xB7 early"), 9.5 * 3'600);
    EXPECT_FALSE(ledger.bySession.has_value());
}

TEST(TodayStatistics, RowsAreRankedNamedAndBounded) {
    Day day;
    auto ledger = day.fresh();
    for (int i = 0; i < 9; ++i)
        ledger.merge({{day.at(1, 0), day.at(1, 0, 10 * (i + 1))}}, fmt::format("key{}", i), day.at(12, 0));
    ledger.merge({{day.at(2, 0), day.at(2, 0, 90)}}, "a1b2c3d4e5", day.at(12, 0));
    ledger.label("a1b2c3d4e5", "codex", std::string("app"));
    ledger.label("key8", "claude code", std::nullopt);
    auto stats = ledger.stats(day.at(12, 0), {{"key7", "Fixing tests"}});
    std::vector<std::string> names;
    for (const auto& row : *stats.topSessions) names.push_back(row.name);
    // 90 s twice: the keys decide.
    EXPECT_EQ(names, (std::vector<std::string>{"Codex \xC2\xB7 a1b2c3", "Claude Code \xC2\xB7 key8", "Fixing tests",
                                               "Agent \xC2\xB7 key6", "Agent \xC2\xB7 key5", "Agent \xC2\xB7 key4",
                                               "Agent \xC2\xB7 key3", "Agent \xC2\xB7 key2"}));
    EXPECT_EQ(*stats.repositories,
              (std::vector<TodayStats::TimeRow>{{"Unassigned", 450}, {"app", 90}}));
}

TEST(TodayStatistics, WaitsAnswersAndTheTimelineAreBounded) {
    Day day;
    auto ledger = day.fresh();
    ledger.waitLog.emplace();
    for (int i = 0; i < 300; ++i)
        ledger.waitLog->push_back({"k", day.at(0, 0, i), i % 2 ? std::optional<double>(5) : std::nullopt, i % 2 == 0});
    ledger.answers = {10, 20, 30, 40};
    ledger.answerCount.reset();
    std::vector<TodayLedger::Interval> many;
    for (int i = 0; i < 1'025; ++i) many.push_back({day.at(3, 0, i * 2), day.at(3, 0, i * 2 + 1)});
    ledger.merge(many, "k", day.at(12, 0));
    auto stats = ledger.stats(day.at(12, 0), {});
    ASSERT_EQ(stats.waits->size(), 256u);
    EXPECT_EQ(stats.waits->front().since, TodayLedger::date(day.at(0, 0, 299)));
    EXPECT_EQ(stats.waits->front().answerSeconds, std::optional<double>(5));
    EXPECT_EQ(stats.waits->back().since, TodayLedger::date(day.at(0, 0, 44)));
    EXPECT_TRUE(stats.waits->back().pending);
    EXPECT_EQ(stats.medianAnswerSeconds, std::optional<double>(25));
    EXPECT_EQ(stats.answerCount, std::optional<std::int64_t>(4));
    EXPECT_FALSE(stats.activeIntervals.has_value());
    EXPECT_EQ(stats.agentSeconds, 1'025);

    ledger.answers = {60, 10, 20};
    EXPECT_EQ(ledger.stats(day.at(12, 0), {}).medianAnswerSeconds, std::optional<double>(20));
    ledger.answers.assign(2'000, 3);
    auto full = ledger.stats(day.at(12, 0), {});
    EXPECT_FALSE(full.answerCount.has_value());
    EXPECT_EQ(full.medianAnswerSeconds, std::optional<double>(3));
}

}  // namespace
}  // namespace nuvik::host::testing
