#include "nuvik/automation/AutomationRule.hpp"
#include "nuvik/automation/AutomationRunRecord.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "../support/WireTestSupport.hpp"

namespace nuvik::test {

namespace {

AutomationRule sampleRule() {
    return AutomationRule{"nightly-review", "Nightly review", true, "/src/app", StartAgent::codex,
                          AutomationTemplate::prReview, AutomationTriggerDailyAt{9, 5}, "Check the flaky tests.", 80,
                          "Automatic"};
}

const std::string sampleRuleJSON =
    R"({"agentKind":"codex","customPrompt":"Check the flaky tests.","enabled":true,"id":"nightly-review",)"
    R"("inboxGroup":"Automatic","name":"Nightly review","repoPath":"/src/app",)"
    R"("template":"prReview","trigger":{"dailyAt":{"hour":9,"minute":5}},"weeklyQuotaPausePercent":80})";

AutomationRunRecord sampleRun() {
    return AutomationRunRecord{"run-1", "nightly-review", DateCoding::parse("2025-03-01T09:30:00Z").value(),
                               AutomationRunOutcome::pausedQuotaGuard, std::nullopt, "auto/nightly-20250301-093000",
                               "Held back at 85% weekly usage."};
}

std::string withKey(const std::string& json, const std::string& key, const std::string& value) {
    auto j = nlohmann::json::parse(json);
    if (value.empty()) j.erase(key);
    else j[key] = nlohmann::json::parse(value);
    return j.dump();
}

}  // namespace

TEST(AutomationRule, EncodesEveryFieldUnderItsName) {
    EXPECT_EQ(wire(sampleRule()), sampleRuleJSON);
    auto back = read<AutomationRule>(sampleRuleJSON);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, sampleRule());
}

TEST(AutomationRule, CustomPromptIsOptionalButOnlyIt) {
    AutomationRule noPrompt = sampleRule();
    noPrompt.customPrompt.reset();
    for (const auto& json : {withKey(sampleRuleJSON, "customPrompt", ""), withKey(sampleRuleJSON, "customPrompt", "null")}) {
        auto r = read<AutomationRule>(json);
        ASSERT_TRUE(r) << json;
        EXPECT_EQ(*r, noPrompt);
        EXPECT_EQ(wire(*r).find("customPrompt"), std::string::npos);
    }
    auto empty = read<AutomationRule>(withKey(sampleRuleJSON, "customPrompt", R"("")"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->customPrompt, std::optional<std::string>(""));
}

TEST(AutomationRule, NothingIsDefaultedOrRepaired) {
    using K = DecodingError::Kind;
    struct Row {
        std::string key, value;
        K kind;
        std::string path;
    } rows[] = {
        {"inboxGroup", "", K::keyNotFound, ""},
        {"weeklyQuotaPausePercent", "", K::keyNotFound, ""},
        {"enabled", "", K::keyNotFound, ""},
        {"trigger", "", K::keyNotFound, ""},
        {"id", "null", K::valueNotFound, "id"},
        {"enabled", "1", K::typeMismatch, "enabled"},
        {"weeklyQuotaPausePercent", "80.5", K::dataCorrupted, "weeklyQuotaPausePercent"},
        {"agentKind", R"("gemini")", K::dataCorrupted, "agentKind"},
        {"agentKind", R"("Claude")", K::dataCorrupted, "agentKind"},
        {"template", R"("PR Review")", K::dataCorrupted, "template"},
        {"trigger", R"({"weekly":{}})", K::typeMismatch, "trigger"},
        {"trigger", R"({"intervalMinutes":{"_0":"15"}})", K::typeMismatch, "trigger.intervalMinutes._0"},
    };
    for (const auto& row : rows) {
        auto r = read<AutomationRule>(withKey(sampleRuleJSON, row.key, row.value));
        ASSERT_FALSE(r) << row.key << " " << row.value;
        EXPECT_EQ(r.error().kind, row.kind) << row.key << ": " << r.error().message();
        EXPECT_EQ(describePath(r.error().codingPath), row.path) << row.key;
    }
}

TEST(AutomationRule, EqualityAndHashCoverEveryField) {
    AutomationRule a = sampleRule();
    AutomationRule b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<AutomationRule>{}(a), std::hash<AutomationRule>{}(b));
    b.enabled = false;
    EXPECT_NE(a, b);
    std::unordered_set<AutomationRule> set{a, b, sampleRule()};
    EXPECT_EQ(set.size(), 2u);
}

TEST(AutomationRunOutcome, RawValuesAreSnakeCase) {
    struct Row {
        AutomationRunOutcome outcome;
        std::string_view raw, title;
    } rows[] = {
        {AutomationRunOutcome::started, "started", "Started"},
        {AutomationRunOutcome::pausedQuotaGuard, "paused_quota_guard", "Paused (Quota Guard)"},
        {AutomationRunOutcome::skippedNoEvent, "skipped_no_event", "Skipped"},
        {AutomationRunOutcome::failed, "failed", "Failed"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(rawValue(row.outcome), row.raw);
        EXPECT_EQ(title(row.outcome), row.title);
        EXPECT_EQ(fromRawValue<AutomationRunOutcome>(row.raw), row.outcome);
    }
    for (std::string_view wrong : {"pausedQuotaGuard", "skippedNoEvent", "Started", "paused-quota-guard"})
        EXPECT_EQ(fromRawValue<AutomationRunOutcome>(wrong), std::nullopt) << wrong;
}

TEST(AutomationRunRecord, EncodesAndOmitsAbsentOptionals) {
    const std::string json =
        R"({"id":"run-1","outcome":"paused_quota_guard","ruleId":"nightly-review","startedAt":"2025-03-01T09:30:00Z",)"
        R"("summary":"Held back at 85% weekly usage.","worktreeBranch":"auto/nightly-20250301-093000"})";
    EXPECT_EQ(wire(sampleRun()), json);
    auto back = read<AutomationRunRecord>(json);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, sampleRun());

    auto bare = read<AutomationRunRecord>(
        R"({"id":"r","ruleId":"x","startedAt":"2025-03-01T09:30:00Z","outcome":"started","summary":"",)"
        R"("sessionId":null})");
    ASSERT_TRUE(bare) << bare.error().message();
    EXPECT_EQ(bare->sessionId, std::nullopt);
    EXPECT_EQ(bare->worktreeBranch, std::nullopt);
}

TEST(AutomationRunRecord, RefusesMissingSummaryAndUnknownOutcome) {
    const std::string base =
        R"({"id":"r","ruleId":"x","startedAt":"2025-03-01T09:30:00Z","outcome":"started","summary":"s"})";
    EXPECT_EQ(read<AutomationRunRecord>(withKey(base, "summary", "")).error().kind,
              DecodingError::Kind::keyNotFound);
    auto outcome = read<AutomationRunRecord>(withKey(base, "outcome", R"("pausedQuotaGuard")"));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(describePath(outcome.error().codingPath), "outcome");
    EXPECT_FALSE(read<AutomationRunRecord>(withKey(base, "startedAt", R"("yesterday")")));
}

TEST(AutomationRunRecord, FractionalSecondsDoNotSurviveTheWire) {
    AutomationRunRecord run = sampleRun();
    run.startedAt += std::chrono::milliseconds(250);
    auto back = read<AutomationRunRecord>(wire(run));
    ASSERT_TRUE(back);
    EXPECT_NE(*back, run);
    EXPECT_EQ(*back, sampleRun());
}

}  // namespace nuvik::test
