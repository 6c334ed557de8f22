#include <gtest/gtest.h>

#include "Changes/FixtureGhRunner.hpp"
#include "Changes/FixtureWorktrees.hpp"
#include "Changes/CICheckParser.hpp"
#include "Changes/PullRequestDetailParser.hpp"
#include "Hooks/JSONValue.hpp"
#include "GitFixture.hpp"

namespace nuvik::host::testing {
namespace {

using S = ChangedFile::Status;

class FixtureWorktreesTest : public ::testing::Test {
protected:
    FixtureWorktreesTest() {
        // The user's own identity must never reach the demonstration commits,
        // and a git variable of a surrounding hook must not steer the seed.
        std::ofstream(git.home() / ".gitconfig", std::ios::trunc) << "[user]\n\tname = Intruder\n\temail = i@x.invalid\n";
        auto environment = git.hostEnvironment();
        environment["GIT_DIR"] = (git.root() / "elsewhere.git").string();
        fixtures = std::make_unique<FixtureWorktrees>(git.root() / "data", git.runner, "/usr/bin/git", environment);
    }

    std::expected<void, FixtureWorktrees::SeedFailure> seed() {
        return git.pool.run([&]() { return fixtures->seed(); });
    }
    ChangesResult<WorktreeChanges> changes(const std::shared_ptr<const ChangesService>& service, std::string id) {
        SessionSummary row;
        row.id = std::move(id);
        row.source = "fixture";
        return git.pool.run([&]() { return service->changes(row); });
    }
    static std::vector<std::pair<std::string, S>> files(const WorktreeChanges& changes) {
        std::vector<std::pair<std::string, S>> out;
        for (const auto& file : changes.files) out.emplace_back(file.path, file.status);
        return out;
    }

    GitFixture git;
    std::unique_ptr<FixtureWorktrees> fixtures;
};

TEST_F(FixtureWorktreesTest, TheDemonstrationSessionShowsItsSeededRepository) {
    ASSERT_TRUE(seed());
    const auto service = fixtures->service(git.pool.executor());
    const auto shown = changes(service, std::string(FixtureWorktrees::sessionID));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->branch, "feat/auth");
    EXPECT_EQ(shown->upstream, (BranchComparison{"origin/feat/auth", 1, 0}));
    EXPECT_EQ(shown->defaultBranch, (BranchComparison{"origin/main", 2, 0}));
    EXPECT_EQ(files(*shown), (std::vector<std::pair<std::string, S>>{{"src/legacy/check.ts", S::deleted},
                                                                     {"src/middleware/auth.ts", S::modified},
                                                                     {"src/middleware/session.ts", S::untracked}}));
    ASSERT_TRUE(shown->head);
    EXPECT_EQ(shown->head->subject, "Mention session cookies");
    ASSERT_TRUE(shown->pullRequest);
    EXPECT_EQ(shown->pullRequest->number, 30);
    EXPECT_EQ(shown->pullRequest->title, "Refactor auth middleware");
    EXPECT_EQ(shown->pullRequest->state, PullRequestBadge::State::merged);
    EXPECT_EQ(shown->pullRequest->checks, PullRequestBadge::Checks::passing);
    EXPECT_EQ(shown->pullRequest->checkRuns,
              (std::vector<PullRequestCheck>{{"build", PullRequestCheck::State::passing},
                                             {"Proof", PullRequestCheck::State::skipped}}));
    EXPECT_EQ(shown->pullRequest->baseBranch, "main");
    EXPECT_EQ(git.git("data/fixture-worktrees/shop", {"log", "--format=%an <%ae>", "-1"}),
              "Nuvik Fixture <fixture@nuvik.invalid>\n");

    // Other sessions get nothing from the fixture.
    EXPECT_EQ(std::get<WireError>(changes(service, "fixture:other").error()).message,
              "This session's folder is not a git worktree.");
}

TEST_F(FixtureWorktreesTest, ASeedUndoesWhatTheDemonstrationChanged) {
    ASSERT_TRUE(seed());
    const auto service = fixtures->service(git.pool.executor());
    SessionSummary row;
    row.id = std::string(FixtureWorktrees::sessionID);
    row.source = "fixture";
    ASSERT_TRUE(git.pool.run([&]() { return service->commit(row, "Add sessions", {"src/middleware/session.ts"}, {}, false); }));
    ASSERT_TRUE(git.pool.run([&]() { return service->push(row, false); }));
    auto after = changes(service, row.id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->upstream, (BranchComparison{"origin/feat/auth", 0, 0}));
    EXPECT_EQ(after->files.size(), 2u);

    ASSERT_TRUE(seed());
    const auto again = changes(service, row.id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->upstream, (BranchComparison{"origin/feat/auth", 1, 0}));
    EXPECT_EQ(files(*again).size(), 3u);
    EXPECT_EQ(git.read("data/fixture-worktrees/shop/README.md"),
              "# shop\n\nAuth lives in src/middleware.\nSessions use cookies.\n");
}

TEST(FixtureGhRunner, AnswersEveryRunWithTheRecordedPullRequest) {
    IoPool pool;
    FixtureGhRunner runner;
    const auto outcome = pool.run([&]() { return runner.run(CommandRequest{}); });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, CommandResult::ok(FixtureGhRunner::recordedPullRequest()));
    const auto detail = PullRequestDetailParser::detail(outcome->stdout_);
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->url, "https://github.com/nuvik-fixture/shop/pull/30");
    const auto rollup = JSONValue::decode(outcome->stdout_);
    const auto checks = CICheckParser::parse(*(*rollup)["statusCheckRollup"]->arrayValue());
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0].durationSeconds, 120.0);
    EXPECT_FALSE(checks[1].durationSeconds);  // completed a second before it started
}

}  // namespace
}  // namespace nuvik::host::testing
