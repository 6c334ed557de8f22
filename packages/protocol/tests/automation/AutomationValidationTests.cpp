#include "nuvik/automation/AutomationSafety.hpp"
#include "nuvik/automation/AutomationsSnapshot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace nuvik::test {

using namespace AutomationSafety;
using Kind = AutomationValidationError::Kind;

namespace {

AutomationRule goodRule(std::string id = "nightly-review") {
    return AutomationRule{std::move(id), "Nightly review", true, "/src/app", StartAgent::claude,
                          AutomationTemplate::prReview, AutomationTriggerDailyAt{9, 5}, std::nullopt, 80, "Automatic"};
}

AutomationRule with(std::function<void(AutomationRule&)> change) {
    AutomationRule rule = goodRule();
    change(rule);
    return rule;
}

const std::string intervalMessage = "Interval must be 15\u201310080 minutes.";
const std::string dailyMessage = "Daily schedule requires hour 0\u201323 and minute 0\u201359.";
const std::string watcherMessage = "Watcher repository path must match the rule's repository path.";
const std::string needsPrompt = "Custom automations require a prompt.";
const std::string promptLength = "Prompt must be at most 4000 characters.";

}  // namespace

TEST(AutomationValidation, MessagesAreExact) {
    struct Row {
        AutomationValidationError error;
        std::string message;
    } rows[] = {
        {AutomationValidationError::invalidTrigger("t"), "t"},
        {AutomationValidationError::invalidPrompt("p"), "p"},
        {AutomationValidationError::of(Kind::invalidRuleID),
         "Rule ID must be 1\u2013128 chars using letters, numbers, '.', '_' or '-'."},
        {AutomationValidationError::of(Kind::invalidName), "Rule name must be a single line of 1\u2013120 characters."},
        {AutomationValidationError::of(Kind::invalidRepoPath),
         "Repository path must be an absolute path without control chars or traversal."},
        {AutomationValidationError::of(Kind::invalidQuotaCeiling), "Weekly quota pause ceiling must be between 1% and 95%."},
        {AutomationValidationError::of(Kind::invalidInboxGroup), "Inbox group must be a single line of 1\u201380 characters."},
        {AutomationValidationError::of(Kind::tooManyRules), "At most 50 automation rules are allowed."},
        {AutomationValidationError::of(Kind::duplicateRuleID), "Each automation rule must have a unique ID."},
    };
    for (const auto& row : rows) EXPECT_EQ(row.error.message(), row.message);
    EXPECT_NE(AutomationValidationError::invalidTrigger("a"), AutomationValidationError::invalidPrompt("a"));
}

TEST(AutomationValidation, RefusedRules) {
    struct Row {
        std::string what;
        AutomationRule rule;
        AutomationValidationError error;
    } rows[] = {
        {"leading dash", with([](auto& r) { r.id = "-nightly"; }), AutomationValidationError::of(Kind::invalidRuleID)},
        {"inner blank", with([](auto& r) { r.id = "night ly"; }), AutomationValidationError::of(Kind::invalidRuleID)},
        {"empty id", with([](auto& r) { r.id = "  "; }), AutomationValidationError::of(Kind::invalidRuleID)},
        {"129 chars", with([](auto& r) { r.id = std::string(129, 'a'); }), AutomationValidationError::of(Kind::invalidRuleID)},
        {"non-ASCII id", with([](auto& r) { r.id = "r\u00e9gle"; }), AutomationValidationError::of(Kind::invalidRuleID)},
        {"line feed in name", with([](auto& r) { r.name = "a\nb"; }), AutomationValidationError::of(Kind::invalidName)},
        {"121-char name", with([](auto& r) { r.name = std::string(121, 'n'); }), AutomationValidationError::of(Kind::invalidName)},
        {"blank name", with([](auto& r) { r.name = "   "; }), AutomationValidationError::of(Kind::invalidName)},
        {"joiner in name", with([](auto& r) { r.name = "a\u200db"; }), AutomationValidationError::of(Kind::invalidName)},
        {"bidi mark in name", with([](auto& r) { r.name = "ab\u202e"; }), AutomationValidationError::of(Kind::invalidName)},
        {"line separator in name", with([](auto& r) { r.name = "a\u2028b"; }), AutomationValidationError::of(Kind::invalidName)},
        {"name before path", with([](auto& r) { r.name = ""; r.repoPath = "relative"; }),
         AutomationValidationError::of(Kind::invalidName)},
        {"relative path", with([](auto& r) { r.repoPath = "src/app"; }), AutomationValidationError::of(Kind::invalidRepoPath)},
        {"two slashes", with([](auto& r) { r.repoPath = "//"; }), AutomationValidationError::of(Kind::invalidRepoPath)},
        {"root", with([](auto& r) { r.repoPath = "/"; }), AutomationValidationError::of(Kind::invalidRepoPath)},
        {"dot component", with([](auto& r) { r.repoPath = "/src/./app"; }), AutomationValidationError::of(Kind::invalidRepoPath)},
        {"dot-dot component", with([](auto& r) { r.repoPath = "/src/../etc"; }),
         AutomationValidationError::of(Kind::invalidRepoPath)},
        {"trailing dot-dot", with([](auto& r) { r.repoPath = "/src/..//"; }), AutomationValidationError::of(Kind::invalidRepoPath)},
        {"control in path", with([](auto& r) { r.repoPath = "/src/a\tb"; }), AutomationValidationError::of(Kind::invalidRepoPath)},
        {"1025-char path", with([](auto& r) { r.repoPath = "/" + std::string(1024, 'p'); }),
         AutomationValidationError::of(Kind::invalidRepoPath)},
        {"interval 14", with([](auto& r) { r.trigger = AutomationTriggerIntervalMinutes{14}; }),
         AutomationValidationError::invalidTrigger(intervalMessage)},
        {"interval 10081", with([](auto& r) { r.trigger = AutomationTriggerIntervalMinutes{10081}; }),
         AutomationValidationError::invalidTrigger(intervalMessage)},
        {"hour 24", with([](auto& r) { r.trigger = AutomationTriggerDailyAt{24, 0}; }),
         AutomationValidationError::invalidTrigger(dailyMessage)},
        {"minute 60", with([](auto& r) { r.trigger = AutomationTriggerDailyAt{0, 60}; }),
         AutomationValidationError::invalidTrigger(dailyMessage)},
        {"negative hour", with([](auto& r) { r.trigger = AutomationTriggerDailyAt{-1, 0}; }),
         AutomationValidationError::invalidTrigger(dailyMessage)},
        {"watcher elsewhere", with([](auto& r) { r.trigger = AutomationTriggerCiFailure{"/src/other"}; }),
         AutomationValidationError::invalidTrigger(watcherMessage)},
        {"watcher relative", with([](auto& r) { r.trigger = AutomationTriggerPrReviewComments{"src/app"}; }),
         AutomationValidationError::of(Kind::invalidRepoPath)},
        {"quota 0", with([](auto& r) { r.weeklyQuotaPausePercent = 0; }), AutomationValidationError::of(Kind::invalidQuotaCeiling)},
        {"quota 96", with([](auto& r) { r.weeklyQuotaPausePercent = 96; }),
         AutomationValidationError::of(Kind::invalidQuotaCeiling)},
        {"81-char group", with([](auto& r) { r.inboxGroup = std::string(81, 'g'); }),
         AutomationValidationError::of(Kind::invalidInboxGroup)},
        {"custom without prompt", with([](auto& r) { r.template_ = AutomationTemplate::custom; }),
         AutomationValidationError::invalidPrompt(needsPrompt)},
        {"custom with blanks", with([](auto& r) { r.template_ = AutomationTemplate::custom; r.customPrompt = "   "; }),
         AutomationValidationError::invalidPrompt(needsPrompt)},
        {"custom with escapes only",
         with([](auto& r) { r.template_ = AutomationTemplate::custom; r.customPrompt = "\x1b[0m\x1b]0;t\x07"; }),
         AutomationValidationError::invalidPrompt(needsPrompt)},
        {"4001 chars, cleanable", with([](auto& r) { r.customPrompt = std::string(3990, 'p') + std::string(11, '\x01'); }),
         AutomationValidationError::invalidPrompt(promptLength)},
    };
    for (const auto& row : rows) {
        auto result = validatedRule(row.rule);
        ASSERT_FALSE(result) << row.what;
        EXPECT_EQ(result.error(), row.error) << row.what << ": " << result.error().message();
    }
}

TEST(AutomationValidation, AcceptedRulesAreNormalised) {
    auto trimmed = validatedRule(with([](auto& r) {
        r.id = "  nightly-review \t";
        r.name = "  " + std::string(120, 'n') + "  ";
        r.repoPath = " /src/app// ";
        r.trigger = AutomationTriggerCiFailure{"/src/app/"};
        r.inboxGroup = " Reviews\n";
        r.customPrompt = "  Look at \x1b[1mflaky\x1b[0m tests.\r\n";
    }));
    ASSERT_TRUE(trimmed) << trimmed.error().message();
    EXPECT_EQ(trimmed->id, "nightly-review");
    EXPECT_EQ(trimmed->name, std::string(120, 'n'));
    EXPECT_EQ(trimmed->repoPath, "/src/app");
    EXPECT_EQ(trimmed->trigger, AutomationTrigger(AutomationTriggerCiFailure{"/src/app"}));
    EXPECT_EQ(trimmed->inboxGroup, "Reviews");
    EXPECT_EQ(trimmed->customPrompt, std::optional<std::string>("Look at flaky tests."));
    EXPECT_EQ(trimmed->enabled, true);
    EXPECT_EQ(trimmed->weeklyQuotaPausePercent, 80);

    auto blankPrompt = validatedRule(with([](auto& r) { r.customPrompt = "   "; }));
    ASSERT_TRUE(blankPrompt);
    EXPECT_EQ(blankPrompt->customPrompt, std::nullopt);

    auto innerDouble = validatedRule(with([](auto& r) { r.repoPath = "/src//app"; r.trigger = AutomationTriggerIntervalMinutes{15}; }));
    ASSERT_TRUE(innerDouble);
    EXPECT_EQ(innerDouble->repoPath, "/src//app");

    // A watcher path spelled with a decomposed accent names the same folder.
    auto accents = validatedRule(with([](auto& r) {
        r.repoPath = "/src/caf\u00e9";
        r.trigger = AutomationTriggerPrReviewComments{"/src/cafe\u0301"};
    }));
    ASSERT_TRUE(accents) << accents.error().message();

    for (auto change : std::vector<std::function<void(AutomationRule&)>>{
             [](auto& r) { r.trigger = AutomationTriggerIntervalMinutes{15}; },
             [](auto& r) { r.trigger = AutomationTriggerIntervalMinutes{10080}; },
             [](auto& r) { r.trigger = AutomationTriggerDailyAt{23, 59}; },
             [](auto& r) { r.trigger = AutomationTriggerDailyAt{0, 0}; },
             [](auto& r) { r.weeklyQuotaPausePercent = 1; },
             [](auto& r) { r.weeklyQuotaPausePercent = 95; },
             [](auto& r) { r.id = std::string(128, '7'); },
             [](auto& r) { r.id = "a.b_c-d"; },
             [](auto& r) { r.inboxGroup = std::string(80, 'g'); },
             [](auto& r) { r.repoPath = "/" + std::string(1023, 'p'); },
             [](auto& r) { r.template_ = AutomationTemplate::custom; r.customPrompt = std::string(4000, 'c'); },
         }) {
        auto rule = with(change);
        EXPECT_TRUE(validatedRule(rule)) << validatedRule(rule).error().message();
    }
}

TEST(AutomationValidation, RepoPathNormalisation) {
    EXPECT_EQ(normalizeRepoPath("/a/b/"), std::optional<std::string>("/a/b"));
    EXPECT_EQ(normalizeRepoPath("  /a  "), std::optional<std::string>("/a"));
    EXPECT_EQ(normalizeRepoPath("/a/.hidden/..b"), std::optional<std::string>("/a/.hidden/..b"));
    for (std::string_view bad : {"", "/", "///", "a/b", "~/a", "/a/..", "/./a", "/a\u200b", "/a\u2029b"})
        EXPECT_EQ(normalizeRepoPath(bad), std::nullopt) << bad;
    EXPECT_TRUE(isValidSingleLine("  ok  ", 2));
    EXPECT_FALSE(isValidSingleLine("abc", 2));
    EXPECT_TRUE(isValidSingleLine("e\u0301e\u0301", 2));
}

TEST(AutomationValidation, SnapshotRules) {
    std::vector<AutomationRule> many(51, with([](auto& r) { r.id = "-bad"; }));
    auto tooMany = AutomationsSnapshot{many, {}, false, std::nullopt}.validated();
    ASSERT_FALSE(tooMany);
    EXPECT_EQ(tooMany.error(), AutomationValidationError::of(Kind::tooManyRules));

    auto duplicate = AutomationsSnapshot{{goodRule("a"), goodRule(" a")}, {}, false, std::nullopt}.validated();
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error(), AutomationValidationError::of(Kind::duplicateRuleID));

    auto firstError = AutomationsSnapshot{{goodRule("a"), with([](auto& r) { r.weeklyQuotaPausePercent = 99; }), goodRule("a")},
                                          {}, false, std::nullopt}
                          .validated();
    ASSERT_FALSE(firstError);
    EXPECT_EQ(firstError.error(), AutomationValidationError::of(Kind::invalidQuotaCeiling));

    std::vector<AutomationRule> fifty;
    for (int i = 0; i < 50; ++i) fifty.push_back(goodRule("r" + std::to_string(i)));
    auto full = AutomationsSnapshot{fifty, {}, false, std::nullopt}.validated();
    ASSERT_TRUE(full);
    EXPECT_EQ(full->rules.size(), 50u);
}

TEST(AutomationValidation, SnapshotRunsAndPercentageAreClamped) {
    const Date at = DateCoding::parse("2025-03-01T09:30:00Z").value();
    std::vector<AutomationRunRecord> runs;
    for (int i = 0; i < 250; ++i)
        runs.push_back({"run-" + std::to_string(i), "a", at, AutomationRunOutcome::started, std::nullopt, std::nullopt, "ok"});
    runs[0] = {std::string(130, 'i'), std::string(129, 'r'), at, AutomationRunOutcome::failed, std::string(300, 's'),
               std::string(130, 'b'), "\x1b[31mfailed\x1b[0m\r\n" + std::string(600, 'x')};

    auto valid = AutomationsSnapshot{{goodRule(" a ")}, runs, true, 150.0}.validated();
    ASSERT_TRUE(valid) << valid.error().message();
    EXPECT_EQ(valid->rules[0].id, "a");
    ASSERT_EQ(valid->recentRuns.size(), 200u);
    EXPECT_EQ(valid->recentRuns[199].id, "run-199");
    const auto& first = valid->recentRuns[0];
    EXPECT_EQ(first.id, std::string(128, 'i'));
    EXPECT_EQ(first.ruleId, std::string(128, 'r'));
    EXPECT_EQ(first.sessionId, std::optional<std::string>(std::string(256, 's')));
    EXPECT_EQ(first.worktreeBranch, std::optional<std::string>(std::string(120, 'b')));
    EXPECT_EQ(first.summary, "failed\n" + std::string(492, 'x') + "\u2026");
    EXPECT_EQ(first.outcome, AutomationRunOutcome::failed);
    EXPECT_EQ(first.startedAt, at);
    EXPECT_TRUE(valid->quotaGuardPaused);
    EXPECT_EQ(valid->weeklyPercentUsed, std::optional<double>(100.0));

    struct Row {
        std::optional<double> in, out;
    } rows[] = {{-3.0, 0.0}, {0.0, 0.0}, {-0.0, 0.0}, {37.5, 37.5}, {100.0, 100.0}, {std::nullopt, std::nullopt},
                {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
                {std::numeric_limits<double>::infinity(), std::nullopt},
                {-std::numeric_limits<double>::infinity(), std::nullopt}};
    for (const auto& row : rows) {
        auto v = AutomationsSnapshot{{}, {}, false, row.in}.validated();
        ASSERT_TRUE(v);
        EXPECT_EQ(v->weeklyPercentUsed, row.out) << row.in.value_or(-999);
        if (row.out) {
            EXPECT_FALSE(std::signbit(*v->weeklyPercentUsed));
        }
    }
}

}  // namespace nuvik::test
