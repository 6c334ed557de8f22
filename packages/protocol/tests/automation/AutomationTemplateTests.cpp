#include "nuvik/automation/AutomationLimits.hpp"
#include "nuvik/automation/AutomationTemplate.hpp"

#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"

namespace nuvik::test {

TEST(AutomationTemplate, CasesRawValuesAndTextsInDeclaredOrder) {
    struct Row {
        AutomationTemplate value;
        std::string_view raw, title, summary;
    } rows[] = {
        {AutomationTemplate::prReview, "prReview", "PR Review",
         "Inspect recent pull request feedback and draft focused follow-up fixes."},
        {AutomationTemplate::bugReproduction, "bugReproduction", "Bug Reproduction",
         "Reproduce a failing test or issue in isolation and propose a minimal fix."},
        {AutomationTemplate::dailyDigest, "dailyDigest", "Daily Digest",
         "Summarize recent repository activity and test health without altering main."},
        {AutomationTemplate::custom, "custom", "Custom",
         "Run your own prompt inside a fresh isolated worktree and branch."},
    };
    ASSERT_EQ(allAutomationTemplates.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& row = rows[i];
        EXPECT_EQ(allAutomationTemplates[i], row.value);
        EXPECT_EQ(rawValue(row.value), row.raw);
        EXPECT_EQ(fromRawValue<AutomationTemplate>(row.raw), row.value);
        EXPECT_EQ(title(row.value), row.title);
        EXPECT_EQ(summary(row.value), row.summary);
        EXPECT_EQ(wire(row.value), "\"" + std::string(row.raw) + "\"");
        EXPECT_EQ(read<AutomationTemplate>("\"" + std::string(row.raw) + "\""), row.value);
    }
}

TEST(AutomationTemplate, DefaultPromptsAreExactAndCustomHasNone) {
    EXPECT_EQ(defaultPrompt(AutomationTemplate::prReview),
              "Review the latest pull request feedback and diff. Summarize findings, run focused tests, and prepare a "
              "minimal fix on this isolated branch if appropriate.");
    EXPECT_EQ(defaultPrompt(AutomationTemplate::bugReproduction),
              "Investigate the failure or bug context below, write a minimal failing reproduction test first, and "
              "implement a focused fix on this isolated branch.");
    EXPECT_EQ(defaultPrompt(AutomationTemplate::dailyDigest),
              "Produce a concise daily repository digest covering recent commits, failing checks, and actionable next "
              "steps. Leave the working tree clean unless a draft PR is explicitly requested.");
    EXPECT_EQ(defaultPrompt(AutomationTemplate::custom), "");
}

TEST(AutomationTemplate, OnlyExactRawTextsAreTemplates) {
    for (std::string_view text : {"PrReview", "prreview", " prReview", "prReview ", "", "Custom"})
        EXPECT_EQ(fromRawValue<AutomationTemplate>(text), std::nullopt) << text;
    for (std::string_view json : {R"("DailyDigest")", R"(" custom")", "1", "null", R"(["custom"])"})
        EXPECT_FALSE(read<AutomationTemplate>(json)) << json;
    auto wrong = read<AutomationTemplate>(R"("daily")");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, DecodingError::Kind::dataCorrupted);
}

TEST(AutomationLimits, DefaultsLieInsideTheirRanges) {
    EXPECT_EQ(AutomationLimits::maxIntervalMinutes, 7 * 1440);
    EXPECT_LE(AutomationLimits::minWeeklyQuotaPausePercent, AutomationLimits::defaultWeeklyQuotaPausePercent);
    EXPECT_LE(AutomationLimits::defaultWeeklyQuotaPausePercent, AutomationLimits::maxWeeklyQuotaPausePercent);
    EXPECT_EQ(AutomationLimits::defaultInboxGroup, "Automatic");
}

}  // namespace nuvik::test
