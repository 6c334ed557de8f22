#include <gtest/gtest.h>

#include "Permissions/QuestionFrameBudget.hpp"
#include "nuvik/frames/ServerFrame.hpp"

namespace nuvik::host {
namespace {

const Date asked = Date{std::chrono::seconds(1'800'000'000)};

PermissionRequest question(std::string id, std::size_t detailBytes) {
    auto request = PermissionRequest::make(std::move(id), PermissionRequest::Kind::question, "AskUserQuestion",
                                           "Pick a style", std::string(detailBytes, 'd'), {"Tabs", "Spaces"}, asked,
                                           true, std::string("Spaces"),
                                           PermissionRequest::Question{"Style", "Tabs or spaces?", {"a", "b"}, false});
    request.pages = ApprovalEvidence{12, std::string(64, 'f')};
    return request;
}

std::size_t encodedSize(const auto& value) { return WireCoding::wireEncoder().encode(value).value().size(); }

// Pads the detail so the request encodes to exactly `bytes`.
PermissionRequest sized(PermissionRequest request, std::size_t bytes) {
    request.detail.clear();
    request.detail.append(bytes - encodedSize(request), 'd');
    EXPECT_EQ(encodedSize(request), bytes);
    return request;
}

TEST(QuestionFrameBudget, EachQuestionPromptStaysWithinSixtyFourKibibytes) {
    auto toolUse = PermissionRequest::make("hook-t", PermissionRequest::Kind::toolUse, "Bash", "Run",
                                           std::string(1 << 20, 'x'), {}, asked);
    auto askTool = sized(question("hook-a", 0), 65'537);
    askTool.kind = PermissionRequest::Kind::toolUse;  // the tool alone makes it a question prompt
    askTool = sized(askTool, 65'537);
    auto screen = sized(question("screen-1", 0), 65'537);
    screen.tool = "Screen";
    screen = sized(screen, 65'537);
    struct Case {
        std::string name;
        PermissionRequest request;
        bool reduced;
    };
    const std::vector<Case> cases = {
        {"question at the budget", sized(question("hook-q", 0), 65'536), false},
        {"question one byte over", sized(question("hook-q", 0), 65'537), true},
        {"question tool of tool-use kind over", askTool, true},
        {"screen question over", screen, true},
        {"tool use of a megabyte", toolUse, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withinQuestionBudget(c.request), c.reduced ? reducedQuestion(c.request) : c.request);
    }
}

TEST(QuestionFrameBudget, TheReducedFormKeepsTheQuestionsIdentityOnly) {
    auto request = question("hook-7", 70'000);
    const auto reduced = withinQuestionBudget(request);
    const std::string expected =
        R"({"askedAt":"2027-01-15T08:00:00Z","choices":[],"detail":"Read and answer the question in the terminal on the Mac.",)"
        R"("evidenceComplete":false,"id":"hook-7","kind":"question","summary":"Question pending","tool":"AskUserQuestion"})";
    EXPECT_EQ(WireCoding::wireEncoder().encode(reduced).value(), expected);
}

SessionSummary row(std::string id, std::optional<PermissionRequest> pending, std::size_t previewBytes = 0) {
    auto summary = SessionSummary::make(id, "Title", "claude", std::nullopt, "tmux", "/work", SessionState::idle(),
                                        StatusSource::hook, asked, std::nullopt, std::nullopt,
                                        std::string(previewBytes, 'p'), SessionCapabilities{}, std::move(pending),
                                        std::nullopt);
    if (summary.pendingPermission) summary.state = SessionState::needsYou(NeedsYouReason::question);
    return summary;
}

// The snapshot estimate: the empty envelope plus each row and its separator.
std::int64_t estimate(const std::map<std::string, SessionSummary>& rows) {
    ServerFrame empty = serverframe::snapshot{std::numeric_limits<std::uint64_t>::max(), {}};
    auto total = static_cast<std::int64_t>(encodedSize(empty));
    for (const auto& [id, r] : rows) total += static_cast<std::int64_t>(encodedSize(r)) + 1;
    return total;
}

std::int64_t saving(const SessionSummary& r) {
    auto reduced = r;
    reduced.pendingPermission = reducedQuestion(*r.pendingPermission);
    return static_cast<std::int64_t>(encodedSize(r)) - static_cast<std::int64_t>(encodedSize(reduced));
}

// Pads the filler row's preview so the estimate becomes `target`.
void padTo(std::map<std::string, SessionSummary>& rows, std::int64_t target) {
    auto& filler = rows.at("filler");
    const auto missing = target - estimate(rows);
    ASSERT_GE(missing, 0);
    filler.preview->append(static_cast<std::size_t>(missing), 'p');
    ASSERT_EQ(estimate(rows), target);
}

TEST(QuestionFrameBudget, ReducesTheLargestSavingsFirstAndTheGreaterIdOnTies) {
    std::map<std::string, SessionSummary> rows = {
        {"a-big", row("a-big", question("hook-a", 100'000))},
        {"b-mid", row("b-mid", question("hook-b", 50'000))},
        {"c-mid", row("c-mid", question("hook-c", 50'000))},
        {"filler", row("filler", std::nullopt)},
    };
    const auto big = saving(rows.at("a-big"));
    const auto mid = saving(rows.at("b-mid"));
    ASSERT_EQ(mid, saving(rows.at("c-mid")));
    // Still over after the largest, within after one more.
    padTo(rows, 262'144 + big + mid / 2);
    auto fitted = rows;
    fitQuestions(fitted);
    EXPECT_EQ(fitted.at("a-big").pendingPermission, reducedQuestion(*rows.at("a-big").pendingPermission));
    EXPECT_EQ(fitted.at("c-mid").pendingPermission, reducedQuestion(*rows.at("c-mid").pendingPermission));
    EXPECT_EQ(fitted.at("b-mid"), rows.at("b-mid"));
    EXPECT_EQ(fitted.at("filler"), rows.at("filler"));
}

TEST(QuestionFrameBudget, ReducesOnlyWhileTheEstimateIsOverTheFrame) {
    for (const auto& [target, reduces] : std::vector<std::pair<std::int64_t, bool>>{{262'144, false},
                                                                                     {262'145, true}}) {
        SCOPED_TRACE(target);
        std::map<std::string, SessionSummary> rows = {
            {"q", row("q", question("hook-q", 1'000))},
            {"filler", row("filler", std::nullopt)},
        };
        padTo(rows, target);
        auto fitted = rows;
        fitQuestions(fitted);
        EXPECT_EQ(fitted.at("q").pendingPermission != rows.at("q").pendingPermission, reduces);
    }
}

TEST(QuestionFrameBudget, ToolUsePromptsAreNeverReduced) {
    auto huge = PermissionRequest::make("hook-t", PermissionRequest::Kind::toolUse, "Bash", "Run",
                                        std::string(400'000, 'x'), {}, asked);
    // Without any question prompt the rows stay as they are, however large.
    std::map<std::string, SessionSummary> rows = {{"t", row("t", huge)}, {"u", row("u", huge)}};
    auto fitted = rows;
    fitQuestions(fitted);
    EXPECT_EQ(fitted, rows);
    // With one, only the question is reduced, even though the frame stays over.
    rows.emplace("q", row("q", question("hook-q", 1'000)));
    fitted = rows;
    fitQuestions(fitted);
    EXPECT_EQ(fitted.at("t"), rows.at("t"));
    EXPECT_EQ(fitted.at("u"), rows.at("u"));
    EXPECT_EQ(fitted.at("q").pendingPermission, reducedQuestion(*rows.at("q").pendingPermission));
}

}  // namespace
}  // namespace nuvik::host
