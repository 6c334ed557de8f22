#include "nuvik/automation/AutomationsSnapshot.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../support/WireTestSupport.hpp"

namespace nuvik::test {

namespace {

AutomationRule rule(std::string id) {
    return AutomationRule{std::move(id), "Digest", false, "/r", StartAgent::claude, AutomationTemplate::dailyDigest,
                          AutomationTriggerIntervalMinutes{60}, std::nullopt, 80, "Automatic"};
}

const std::string ruleJSON =
    R"({"agentKind":"claude","enabled":false,"id":"a","inboxGroup":"Automatic","name":"Digest","repoPath":"/r",)"
    R"("template":"dailyDigest","trigger":{"intervalMinutes":{"_0":60}},"weeklyQuotaPausePercent":80})";

AutomationRunRecord run() {
    return AutomationRunRecord{"r1", "a", DateCoding::parse("2025-03-01T09:30:00Z").value(), AutomationRunOutcome::started,
                               "S-1", std::nullopt, "Started."};
}

const std::string runJSON =
    R"({"id":"r1","outcome":"started","ruleId":"a","sessionId":"S-1","startedAt":"2025-03-01T09:30:00Z","summary":"Started."})";

}  // namespace

TEST(AutomationsSnapshot, EncodesListsFlagAndKnownPercentage) {
    struct Row {
        AutomationsSnapshot snapshot;
        std::string json;
    } rows[] = {
        {{{}, {}, false, std::nullopt}, R"({"quotaGuardPaused":false,"recentRuns":[],"rules":[]})"},
        {{{}, {}, true, 42.5}, R"({"quotaGuardPaused":true,"recentRuns":[],"rules":[],"weeklyPercentUsed":42.5})"},
        {{{rule("a")}, {run()}, false, 0.0},
         R"({"quotaGuardPaused":false,"recentRuns":[)" + runJSON + R"(],"rules":[)" + ruleJSON +
             R"(],"weeklyPercentUsed":0})"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(wire(row.snapshot), row.json);
        auto back = read<AutomationsSnapshot>(row.json);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, row.snapshot);
    }
    auto nullPercent =
        read<AutomationsSnapshot>(R"({"quotaGuardPaused":false,"recentRuns":[],"rules":[],"weeklyPercentUsed":null})");
    ASSERT_TRUE(nullPercent);
    EXPECT_EQ(nullPercent->weeklyPercentUsed, std::nullopt);
}

TEST(AutomationsSnapshot, OneBadElementOrMissingListFailsTheWhole) {
    struct Row {
        std::string json, path;
    } rows[] = {
        {R"({"quotaGuardPaused":false,"rules":[]})", ""},
        {R"({"quotaGuardPaused":false,"recentRuns":[],"rules":null})", "rules"},
        {R"({"recentRuns":[],"rules":[]})", ""},
        {R"({"quotaGuardPaused":false,"recentRuns":[)" + runJSON + R"(,{"id":"r2","outcome":"lost","ruleId":"a",)"
             R"("startedAt":"2025-03-01T09:30:00Z","summary":""}],"rules":[]})",
         "recentRuns[1].outcome"},
        {R"({"quotaGuardPaused":false,"recentRuns":[],"rules":[{"id":"a"}]})", "rules[0]"},
        {R"({"quotaGuardPaused":false,"recentRuns":[],"rules":[],"weeklyPercentUsed":"50"})", "weeklyPercentUsed"},
    };
    for (const auto& row : rows) {
        auto r = read<AutomationsSnapshot>(row.json);
        ASSERT_FALSE(r) << row.json;
        EXPECT_EQ(describePath(r.error().codingPath), row.path) << r.error().message();
    }
}

TEST(AutomationsSnapshot, RepliesCarryItemAndSnapshot) {
    AutomationsSnapshot snapshot{{rule("a")}, {}, false, std::nullopt};
    const std::string snapshotJSON = R"({"quotaGuardPaused":false,"recentRuns":[],"rules":[)" + ruleJSON + "]}";

    AutomationRuleUpsertResponse upsert{rule("a"), snapshot};
    EXPECT_EQ(wire(upsert), R"({"rule":)" + ruleJSON + R"(,"snapshot":)" + snapshotJSON + "}");
    AutomationDeleteResponse deleted{"a", snapshot};
    EXPECT_EQ(wire(deleted), R"({"deletedId":"a","snapshot":)" + snapshotJSON + "}");
    AutomationRunResponse ran{run(), snapshot};
    EXPECT_EQ(wire(ran), R"({"record":)" + runJSON + R"(,"snapshot":)" + snapshotJSON + "}");

    EXPECT_EQ(read<AutomationRuleUpsertResponse>(wire(upsert)), upsert);
    EXPECT_EQ(read<AutomationDeleteResponse>(wire(deleted)), deleted);
    EXPECT_EQ(read<AutomationRunResponse>(wire(ran)), ran);
    EXPECT_FALSE(read<AutomationDeleteResponse>(R"({"deletedId":"a"})"));

    AutomationRuleUpsertResponse other = upsert;
    other.snapshot.weeklyPercentUsed = 10;
    EXPECT_NE(other, upsert);
}

TEST(AutomationToggleRequest, EnabledMustBeATruthValue) {
    EXPECT_EQ(wire(AutomationToggleRequest{true}), R"({"enabled":true})");
    auto off = read<AutomationToggleRequest>(R"({"enabled":false})");
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->enabled);
    EXPECT_EQ(read<AutomationToggleRequest>("{}").error().kind, DecodingError::Kind::keyNotFound);
    EXPECT_EQ(read<AutomationToggleRequest>(R"({"enabled":"false"})").error().kind,
              DecodingError::Kind::typeMismatch);
}

TEST(AutomationsSnapshot, HashTreatsSignedZeroAlike) {
    AutomationsSnapshot a{{rule("a")}, {run()}, false, 0.0};
    AutomationsSnapshot b = a;
    b.weeklyPercentUsed = -0.0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<AutomationsSnapshot>{}(a), std::hash<AutomationsSnapshot>{}(b));
    b.weeklyPercentUsed.reset();
    EXPECT_NE(a, b);
}

}  // namespace nuvik::test
