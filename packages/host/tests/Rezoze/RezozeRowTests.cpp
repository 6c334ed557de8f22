#include <gtest/gtest.h>

#include "Rezoze/RezozeRow.hpp"

namespace nuvik::host {
namespace {

struct RowCase {
    std::string name;
    std::string line;
    bool valid;
};

class RezozeRowValidity : public ::testing::TestWithParam<RowCase> {};

TEST_P(RezozeRowValidity, AcceptsOnlyTheStrictFormat) {
    EXPECT_EQ(RezozeRow::parse(GetParam().line).has_value(), GetParam().valid) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RezozeRowValidity,
    ::testing::Values(
        RowCase{"none", "none", true}, RowCase{"noneWithTabs", "none\t\t\t\t\t", false}, RowCase{"empty", "", false},
        RowCase{"allSix", "working\t\t42\tclaude-code\tBuild\tCompiling", true},
        RowCase{"sevenFields", "working\t\t42\tclaude\tBuild\tCompiling\tx", false},
        RowCase{"fourTabs", "idle\t\t\t\t", false}, RowCase{"clearRefused", "clear\t\t\t\t\t", false},
        RowCase{"unknownWord", "busy\t\t\t\t\t", false}, RowCase{"blockedBare", "blocked\t\t\t\t\t", true},
        RowCase{"kindOnIdle", "idle\tquestion\t\t\t\t", false},
        RowCase{"progressOnDone", "done\t\t5\t\t\t", false}, RowCase{"progress100", "working\t\t100\t\t\t", true},
        RowCase{"progress101", "working\t\t101\t\t\t", false}, RowCase{"progress0100", "working\t\t0100\t\t\t", false},
        RowCase{"progress007", "working\t\t007\t\t\t", true}, RowCase{"progressSign", "working\t\t+7\t\t\t", false},
        RowCase{"appSpace", "idle\t\t\tmy app\t\t", false},
        RowCase{"app33", "idle\t\t\t" + std::string(33, 'a') + "\t\t", false},
        RowCase{"app32", "idle\t\t\t" + std::string(32, 'a') + "\t\t", true},
        RowCase{"title192", "idle\t\t\t\t" + std::string(192, 'x') + "\t", true},
        RowCase{"title193", "idle\t\t\t\t" + std::string(193, 'x') + "\t", false},
        RowCase{"title193ShortenedByCleanup", "idle\t\t\t\t" + std::string(191, 'x') + "\xC2\xAD\t", false},
        RowCase{"lineSeparator", "idle\t\t\t\t\tA\xE2\x80\xA8" "B", false},
        RowCase{"escapeInLabel", "idle\t\t\t\tA\x1b" "B\t", false},
        RowCase{"invalidUTF8", "idle\t\t\t\t\xFF\t", false},
        RowCase{"message2048", "idle\t\t\t\t\t" + std::string(2048, 'm'), true},
        RowCase{"message2049", "idle\t\t\t\t\t" + std::string(2049, 'm'), false},
        RowCase{"tooLong", std::string(2400, 'n'), false}),
    [](const auto& info) { return info.param.name; });

TEST(RezozeRow, ParsesEveryFieldAndCleansLabels) {
    auto row = RezozeRow::parse("blocked\tpermission\t7\tcodex\t\xE2\x80\x8B  Deploy\xC2\xAD it \tWait");
    ASSERT_TRUE(row && row->report);
    EXPECT_EQ(row->report->state, ProgramStatusState::blocked);
    EXPECT_EQ(row->report->kind, ProgramStatusKind::permission);
    EXPECT_EQ(row->report->progress, 7);
    EXPECT_EQ(row->report->app, "codex");
    EXPECT_EQ(row->report->title, "Deploy it");
    EXPECT_EQ(row->report->msg, "Wait");
}

TEST(RezozeRow, KeepsJoinersOnlyInsideEmojiSequences) {
    // Man + ZWJ + laptop stays whole; a joiner between letters goes.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x92\xBB";
    EXPECT_EQ(RezozeRow::label(family, 192).value(), family);
    EXPECT_EQ(RezozeRow::label("a\xE2\x80\x8D" "b", 192).value(), "ab");
    EXPECT_EQ(RezozeRow::label(" \xE2\x80\x8B\xE3\x80\x80 ", 192).value(), std::nullopt);
}

TEST(RezozeRow, SessionRowsMapStatesAndKeepTimeWhileTheStateHolds) {
    const Date t1{std::chrono::seconds(1000)}, t2{std::chrono::seconds(2000)};
    auto none = RezozeRow::parse("none")->session("web", std::nullopt, t1);
    EXPECT_EQ(none.title, "web");
    EXPECT_EQ(none.agent, "terminal");
    EXPECT_EQ(none.source, "rezoze");
    EXPECT_EQ(none.state, SessionState::unknown());
    EXPECT_EQ(none.statusSource, StatusSource::programStatus);

    auto asked = RezozeRow::parse("blocked\tpermission\t\t\t\t")->session("web", std::nullopt, t1);
    EXPECT_EQ(asked.state, SessionState::needsYou(NeedsYouReason::permission));
    EXPECT_EQ(asked.title, "web");
    auto retitled = RezozeRow::parse("blocked\tpermission\t\t\tNew title\t")->session("web", asked, t2);
    EXPECT_EQ(retitled.updatedAt, t1);
    auto question = RezozeRow::parse("blocked\tquestion\t\t\t\t")->session("web", asked, t2);
    EXPECT_EQ(question.updatedAt, t2);
    EXPECT_EQ(RezozeRow::parse("blocked\tauth\t\t\t\t")->session("w", std::nullopt, t1).state,
              SessionState::needsYou(NeedsYouReason::input));
    EXPECT_EQ(RezozeRow::parse("done\t\t\t\t\t")->session("w", std::nullopt, t1).state, SessionState::idle());
    EXPECT_EQ(RezozeRow::parse("error\t\t\t\t\t")->session("w", std::nullopt, t1).state, SessionState::failed());

    auto working = RezozeRow::parse("working\t\t\tclaude\tBuild\tRunning   the\u3000tests")->session("w", std::nullopt, t1);
    EXPECT_EQ(working.agent, "claude");
    EXPECT_EQ(working.preview, "Running   the\u3000tests");
    ASSERT_TRUE(working.inboxRow);
    EXPECT_EQ(working.inboxRow->activityLine, "Running the tests");
    auto idle = RezozeRow::parse("idle\t\t\t\tTitle\tMessage")->session("w", std::nullopt, t1);
    EXPECT_FALSE(idle.inboxRow);
}

}  // namespace
}  // namespace nuvik::host
