#include <gtest/gtest.h>

#include "nuvik/permission/SessionSummary+Permission.hpp"
#include "nuvik/terminal/SessionSummary+SheetInput.hpp"
#include "nuvik/transcript/SessionSummary+Subagents.hpp"

namespace nuvik::test {
namespace {

SessionSummary row(SessionState state, SessionCapabilities capabilities = SessionCapabilities::sendKeys) {
    SessionSummary r;
    r.id = "s1";
    r.state = state;
    r.capabilities = capabilities;
    return r;
}

PermissionRequest request() {
    return PermissionRequest::make("p1", PermissionRequest::Kind::toolUse, "Bash", "s", "d", {},
                                   DateCoding::parse("2026-01-01T00:00:00Z").value());
}

TEST(SessionSummaryRules, PermissionPendingAndSheetInput) {
    auto waiting = row(SessionState::needsYou(NeedsYouReason::permission));
    EXPECT_TRUE(isPermissionPending(waiting));
    EXPECT_FALSE(acceptsSheetInput(waiting));

    auto input = row(SessionState::needsYou(NeedsYouReason::input));
    EXPECT_FALSE(isPermissionPending(input));
    EXPECT_TRUE(acceptsSheetInput(input));

    auto working = row(SessionState::working());
    working.pendingPermission = request();
    EXPECT_TRUE(isPermissionPending(working));
    EXPECT_FALSE(acceptsSheetInput(working));

    EXPECT_FALSE(acceptsSheetInput(row(SessionState::needsYou(NeedsYouReason::input), SessionCapabilities::sendText)));
    EXPECT_FALSE(acceptsSheetInput(row(SessionState::needsYou(NeedsYouReason::question))));
}

TEST(SessionSummaryRules, WithSubagentsReplacesOnlyThatField) {
    auto base = row(SessionState::working());
    base.title = "keep";
    std::vector<SubagentSummary> list{
        {"a", "t", std::nullopt, SubagentSummary::Status::done, std::nullopt, std::nullopt, std::nullopt},
        {"b", "t", std::nullopt, SubagentSummary::Status::running, std::nullopt, std::nullopt, std::nullopt},
    };
    auto with = withSubagents(base, list);
    ASSERT_TRUE(with.subagents);
    EXPECT_EQ(with.subagents->front().id, "b");
    EXPECT_EQ(runningSubagentCount(with), 1u);
    auto expected = base;
    expected.subagents = with.subagents;
    EXPECT_EQ(with, expected);

    auto cleared = withSubagents(with, std::vector<SubagentSummary>{});
    EXPECT_EQ(cleared.subagents, std::nullopt);
    EXPECT_EQ(runningSubagentCount(cleared), 0u);
    EXPECT_EQ(withSubagents(with, std::nullopt), base);
    auto encoded = WireCoding::wireEncoder().encode(cleared);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->find("\"subagents\""), std::string::npos);
}

}  // namespace
}  // namespace nuvik::test
