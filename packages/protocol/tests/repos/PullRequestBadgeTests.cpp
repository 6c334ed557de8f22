// Pull-request records: their JSON forms, lenient enumerations and the check rollup.
#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/repos/PullRequestBadge.hpp"

namespace nuvik {
namespace {

using test::expectDecodeFailure;
using test::wire;
using test::read;

PullRequestBadge fullBadge() {
    PullRequestBadge b;
    b.number = 42;
    b.state = PullRequestBadge::State::draft;
    b.checks = PullRequestBadge::Checks::failing;
    b.url = "https://github.com/o/r/pull/42";
    b.title = "Fix it";
    b.failingCount = 1;
    b.checkRuns = std::vector<PullRequestCICheck>{{"build", PullRequestCheck::State::failing, 12.5, std::nullopt},
                                                  {"lint", PullRequestCheck::State::skipped, std::nullopt, std::nullopt}};
    PullRequestMetadata m;
    m.body = "Body";
    m.labels = std::vector<std::string>{"bug"};
    m.author = "ana";
    m.baseBranch = "main";
    m.headBranch = "fix";
    m.reviewDecision = PullRequestMetadata::ReviewDecision::changesRequested;
    b.metadata = m;
    b.detailsAvailable = false;
    return b;
}

TEST(PullRequestBadge, EncodesEveryFieldUnderItsOwnKey) {
    EXPECT_EQ(wire(fullBadge()),
              R"({"checkRuns":[{"durationSeconds":12.5,"name":"build","state":"failing"},{"name":"lint","state":"skipped"}],)"
              R"("checks":"failing","detailsAvailable":false,"failingCount":1,)"
              R"("metadata":{"author":"ana","baseBranch":"main","body":"Body","headBranch":"fix","labels":["bug"],)"
              R"("reviewDecision":"changesRequested"},"number":42,"state":"draft","title":"Fix it",)"
              R"("url":"https://github.com/o/r/pull/42"})");
    auto back = read<PullRequestBadge>(wire(fullBadge()));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, fullBadge());
}

TEST(PullRequestBadge, MinimalBadgeKeepsOnlyNumberAndState) {
    auto b = read<PullRequestBadge>(R"({"number":7,"state":"merged","checks":null,"future":1})");
    ASSERT_TRUE(b) << b.error().message();
    EXPECT_EQ(b->number, 7);
    EXPECT_EQ(b->state, PullRequestBadge::State::merged);
    EXPECT_FALSE(b->checks || b->url || b->title || b->failingCount || b->checkRuns || b->metadata || b->detailsAvailable);
    EXPECT_EQ(wire(*b), R"({"number":7,"state":"merged"})");
}

TEST(PullRequestBadge, UnknownWordsDecodeAsUnknownButNonStringsFail) {
    auto b = read<PullRequestBadge>(
        R"({"number":1,"state":"OPEN","checks":"flaky","checkRuns":[{"name":"x","state":"queued"}],)"
        R"("metadata":{"reviewDecision":"dismissed"}})");
    ASSERT_TRUE(b) << b.error().message();
    EXPECT_EQ(b->state, PullRequestBadge::State::unknown);
    EXPECT_EQ(b->checks, PullRequestBadge::Checks::unknown);
    EXPECT_EQ(b->checkRuns->at(0).state, PullRequestCheck::State::unknown);
    EXPECT_EQ(b->metadata->reviewDecision, PullRequestMetadata::ReviewDecision::unknown);
    EXPECT_EQ(wire(*b->checks), R"("unknown")");

    struct Case {
        const char* json;
        DecodingError::Kind kind;
        const char* path;
    } cases[] = {
        {R"({"number":1,"state":3})", DecodingError::Kind::typeMismatch, "state"},
        {R"({"number":1})", DecodingError::Kind::keyNotFound, ""},
        {R"({"state":"open"})", DecodingError::Kind::keyNotFound, ""},
        {R"({"number":"1","state":"open"})", DecodingError::Kind::typeMismatch, "number"},
        {R"({"number":1,"state":"open","checkRuns":[{"state":"passing"}]})", DecodingError::Kind::keyNotFound,
         "checkRuns[0]"},
    };
    for (const auto& c : cases) expectDecodeFailure<PullRequestBadge>(c.json, c.kind, c.path);
    EXPECT_EQ(fromRawValue<PullRequestBadge::State>("draft"), PullRequestBadge::State::draft);
    EXPECT_EQ(fromRawValue<PullRequestBadge::State>("OPEN"), std::nullopt);
}

TEST(PullRequestDetail, CheckRunsAreAlwaysWrittenAndRequired) {
    PullRequestDetail d{3, "T", PullRequestBadge::State::open, std::nullopt, {}, std::nullopt, std::nullopt};
    EXPECT_EQ(wire(d), R"({"checkRuns":[],"number":3,"state":"open","title":"T"})");
    auto back = read<PullRequestDetail>(R"({"checkRuns":[],"number":3,"state":"open","title":"T"})");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, d);

    auto full = read<PullRequestDetail>(
        R"({"baseBranch":"main","checkRuns":[{"name":"ci","state":"pending"}],"checks":"pending","number":3,)"
        R"("state":"closed","title":"T","url":"https://x.test/p/3"})");
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_EQ(full->checkRuns, (std::vector<PullRequestCheck>{{"ci", PullRequestCheck::State::pending}}));
    EXPECT_EQ(full->baseBranch, "main");

    auto missing = read<PullRequestDetail>(R"({"number":3,"state":"open","title":"T"})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, DecodingError::Kind::keyNotFound);
}

TEST(PullRequestChecks, ResultWordTakesConclusionThenStateThenStatus) {
    using S = std::optional<std::string>;
    struct Case {
        S conclusion, state, status;
        const char* word;
    } cases[] = {
        {"success", std::nullopt, std::nullopt, "SUCCESS"},
        {"", std::nullopt, "PENDING", "PENDING"},
        {"", "", "PENDING", ""},
        {std::nullopt, "error", "COMPLETED", "ERROR"},
        {std::nullopt, std::nullopt, std::nullopt, ""},
        {"straße", std::nullopt, std::nullopt, "STRASSE"},
    };
    for (const auto& c : cases) EXPECT_EQ(PullRequestChecks::result(c.conclusion, c.state, c.status), c.word);
}

TEST(PullRequestChecks, RollupLetsFailingWinAndUnknownWordsPend) {
    using C = PullRequestBadge::Checks;
    struct Case {
        std::vector<std::string> words;
        std::optional<C> expected;
    } cases[] = {
        {{}, std::nullopt},
        {{"SUCCESS", "NEUTRAL", "SKIPPED"}, C::passing},
        {{"success"}, C::passing},
        {{"SUCCESS", "PENDING"}, C::pending},
        {{"PENDING", "ERROR"}, C::failing},
        {{"ERROR", "PENDING"}, C::failing},
        {{"SUCCESS", ""}, C::pending},
        {{"timed_out"}, C::failing},
        {{"QUEUED", "SUCCESS"}, C::pending},
    };
    for (const auto& c : cases) EXPECT_EQ(PullRequestChecks::rollup(c.words), c.expected) << ::testing::PrintToString(c.words);
    EXPECT_EQ(PullRequestChecks::failingResults().size(), 6u);
    EXPECT_TRUE(PullRequestChecks::passingResults().contains("NEUTRAL"));
}

TEST(PullRequestBadge, CompactCopyDropsDetailsAndSaysTheyExist) {
    auto compact = compactPullRequest(fullBadge());
    EXPECT_EQ(wire(compact),
              R"({"checks":"failing","detailsAvailable":true,"failingCount":1,"number":42,"state":"draft",)"
              R"("title":"Fix it","url":"https://github.com/o/r/pull/42"})");
    PullRequestBadge bare;
    bare.number = 5;
    bare.state = PullRequestBadge::State::open;
    EXPECT_EQ(compactPullRequest(bare).detailsAvailable, true);
    EXPECT_EQ(compactPullRequest(compact), compact);
}

}  // namespace
}  // namespace nuvik
