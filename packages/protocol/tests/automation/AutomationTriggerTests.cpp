#include "nuvik/automation/AutomationTrigger.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "../support/WireTestSupport.hpp"

namespace nuvik::test {

TEST(AutomationTrigger, EachCaseHasItsOneKeyJSONForm) {
    struct Row {
        AutomationTrigger trigger;
        std::string json;
    } rows[] = {
        {AutomationTriggerIntervalMinutes{30}, R"({"intervalMinutes":{"_0":30}})"},
        {AutomationTriggerDailyAt{9, 5}, R"({"dailyAt":{"hour":9,"minute":5}})"},
        {AutomationTriggerPrReviewComments{"/src/app"}, R"({"prReviewComments":{"repoPath":"/src/app"}})"},
        {AutomationTriggerCiFailure{"/src/app"}, R"({"ciFailure":{"repoPath":"/src/app"}})"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(wire(row.trigger), row.json);
        auto back = read<AutomationTrigger>(row.json);
        ASSERT_TRUE(back) << row.json << ": " << back.error().message();
        EXPECT_EQ(*back, row.trigger);
    }
}

TEST(AutomationTrigger, DecodingIgnoresForeignKeysAndAppliesNoRanges) {
    auto daily = read<AutomationTrigger>(R"({"note":1,"dailyAt":{"hour":30,"minute":-1,"x":true}})");
    ASSERT_TRUE(daily) << daily.error().message();
    EXPECT_EQ(*daily, AutomationTrigger(AutomationTriggerDailyAt{30, -1}));
    EXPECT_EQ(wire(*daily), R"({"dailyAt":{"hour":30,"minute":-1}})");

    auto interval = read<AutomationTrigger>(R"({"intervalMinutes":{"_0":-5}})");
    ASSERT_TRUE(interval);
    EXPECT_EQ(*interval, AutomationTrigger(AutomationTriggerIntervalMinutes{-5}));
    auto empty = read<AutomationTrigger>(R"({"ciFailure":{"repoPath":""}})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, AutomationTrigger(AutomationTriggerCiFailure{""}));
}

TEST(AutomationTrigger, MalformedTriggersAreRefused) {
    using K = DecodingError::Kind;
    struct Row {
        std::string json;
        K kind;
        std::string path;
    } rows[] = {
        {"{}", K::typeMismatch, ""},
        {R"({"dailyAt":{"hour":1,"minute":2},"ciFailure":{"repoPath":"/a"}})", K::typeMismatch, ""},
        {R"({"intervalMinutes":30})", K::typeMismatch, "intervalMinutes"},
        {R"({"intervalMinutes":{"minutes":30}})", K::keyNotFound, "intervalMinutes"},
        {R"({"dailyAt":{"hour":9}})", K::keyNotFound, "dailyAt"},
        {R"({"dailyAt":{"hour":"9","minute":5}})", K::typeMismatch, "dailyAt.hour"},
        {R"({"dailyAt":{"hour":9.5,"minute":5}})", K::dataCorrupted, "dailyAt.hour"},
        {R"({"ciFailure":{"repoPath":7}})", K::typeMismatch, "ciFailure.repoPath"},
        {R"("intervalMinutes")", K::typeMismatch, ""},
    };
    for (const auto& row : rows) expectDecodeFailure<AutomationTrigger>(row.json, row.kind, row.path);
    auto none = read<AutomationTrigger>("{}");
    EXPECT_EQ(none.error().debugDescription, "Invalid number of keys found, expected one.");
}

TEST(AutomationTrigger, DisplayLabels) {
    struct Row {
        AutomationTrigger trigger;
        std::string label;
    } rows[] = {
        {AutomationTriggerIntervalMinutes{15}, "Every 15 min"},
        {AutomationTriggerIntervalMinutes{59}, "Every 59 min"},
        {AutomationTriggerIntervalMinutes{90}, "Every 90 min"},
        {AutomationTriggerIntervalMinutes{0}, "Every 0 min"},
        {AutomationTriggerIntervalMinutes{-120}, "Every -120 min"},
        {AutomationTriggerIntervalMinutes{60}, "Every hour"},
        {AutomationTriggerIntervalMinutes{120}, "Every 2 hours"},
        {AutomationTriggerIntervalMinutes{10080}, "Every 168 hours"},
        {AutomationTriggerDailyAt{9, 5}, "Daily at 09:05"},
        {AutomationTriggerDailyAt{0, 0}, "Daily at 00:00"},
        {AutomationTriggerDailyAt{23, 59}, "Daily at 23:59"},
        {AutomationTriggerDailyAt{10, 10}, "Daily at 10:10"},
        {AutomationTriggerPrReviewComments{"/secret/path"}, "On PR review comments"},
        {AutomationTriggerCiFailure{"/secret/path"}, "On CI failure"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.trigger.displayLabel(), row.label);
}

TEST(AutomationTrigger, GitHubTriggersAreDistinctAndNeedLookups) {
    AutomationTrigger review = AutomationTriggerPrReviewComments{"/r"};
    AutomationTrigger ci = AutomationTriggerCiFailure{"/r"};
    EXPECT_NE(review, ci);
    EXPECT_TRUE(review.requiresGitHubLookups());
    EXPECT_TRUE(ci.requiresGitHubLookups());
    EXPECT_FALSE(AutomationTrigger(AutomationTriggerIntervalMinutes{15}).requiresGitHubLookups());
    EXPECT_FALSE(AutomationTrigger(AutomationTriggerDailyAt{1, 2}).requiresGitHubLookups());

    std::unordered_set<AutomationTrigger> set{review, ci, AutomationTriggerCiFailure{"/r"}};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(std::hash<AutomationTrigger>{}(AutomationTriggerDailyAt{1, 2}),
              std::hash<AutomationTrigger>{}(AutomationTriggerDailyAt{1, 2}));
}

}  // namespace nuvik::test
