#include <gtest/gtest.h>

#include "GitFixture.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host::testing {
namespace {

const WireError notAWorktree(WireErrorCode::notSupported, "This session's folder is not a git worktree.");

template <class T> std::optional<WireError> wireError(const ChangesResult<T>& result) {
    if (result) return std::nullopt;
    if (const auto* wire = std::get_if<WireError>(&result.error())) return *wire;
    return WireError(WireErrorCode::unknownSession, "(not a wire error)");
}

SessionSummary row(std::string source, std::optional<std::string> cwd, std::optional<std::string> branch = std::nullopt) {
    SessionSummary session;
    session.id = "s:1";
    session.source = std::move(source);
    session.cwd = std::move(cwd);
    session.branch = std::move(branch);
    return session;
}

class ChangesServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture.makeRepo("repo");
        std::filesystem::create_directories(fixture.root() / "repo/sub");
        fixture.git("repo", {"checkout", "-q", "-b", "feature"});
        writeScript(gh, "echo \"$3\" >> '" + (fixture.root() / "gh.log").string() + "'\n"
                        "case \"$3\" in feature) echo '{\"number\": 7, \"state\": \"OPEN\", \"title\": \"Feature\", "
                        "\"baseRefName\": \"release\"}' ;; *) exit 1 ;; esac\n");
    }
    ChangesService service(bool withGh = true) {
        std::shared_ptr<PullRequestDetailCache> cache;
        if (withGh)
            cache = std::make_shared<PullRequestDetailCache>(fixture.pool.executor(), fixture.runner,
                                                             std::make_shared<GitHubLookups>(true), gh.string(), 30);
        return ChangesService(fixture.runner, "/usr/bin/git", cache, {}, {}, fixture.hostEnvironment(),
                              fixture.temporary());
    }
    std::string repo() const { return (fixture.root() / "repo").string(); }
    std::vector<std::string> ghRuns() const {
        std::vector<std::string> lines;
        std::stringstream in(readFile(fixture.root() / "gh.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    GitFixture fixture;
    std::filesystem::path gh = fixture.root() / "gh";
};

TEST_F(ChangesServiceTest, OnlySessionsInAWorktreeHaveChanges) {
    std::filesystem::create_directory_symlink(repo(), fixture.root() / "link");
    const auto s = service(false);
    struct Case {
        SessionSummary session;
        std::optional<std::string> root;
    };
    const std::vector<Case> cases = {
        {row("pi", repo()), std::nullopt},
        {row("tmux", std::nullopt), std::nullopt},
        {row("tmux", "repo"), std::nullopt},
        {row("tmux", repo() + "/sub"), repo()},
        {row("tmux", (fixture.root() / "link").string()), repo()},
        {row("roro", repo()), repo()},
        {row("roro", repo() + "/sub"), std::nullopt},
        {row("roro", (fixture.root() / "link").string()), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto changes = fixture.pool.run([&]() { return s.changes(c.session); });
        const auto label = c.session.source + " " + c.session.cwd.value_or("(none)");
        if (!c.root) {
            EXPECT_EQ(wireError(changes), notAWorktree) << label;
            continue;
        }
        ASSERT_TRUE(changes) << label;
        EXPECT_EQ(changes->branch, "feature") << label;
    }
    // A pi session is refused for every request without a process; an
    // unsafe diff path is refused for its path first.
    const auto pi = row("pi", repo());
    EXPECT_EQ(wireError(fixture.pool.run([&]() { return s.branchDiff(pi); })), notAWorktree);
    EXPECT_EQ(wireError(fixture.pool.run([&]() { return s.push(pi, true); })), notAWorktree);
    EXPECT_EQ(wireError(fixture.pool.run([&]() { return s.commit(pi, "m", {"a"}, {}, true); })), notAWorktree);
    EXPECT_EQ(wireError(fixture.pool.run([&]() { return s.diff(pi, "a/../b"); })),
              WireError(WireErrorCode::refused, "Not a file in this worktree."));
    EXPECT_EQ(wireError(fixture.pool.run([&]() { return s.diff(pi, "a"); })), notAWorktree);
}

TEST_F(ChangesServiceTest, FileDiffOfAChangedFileOrTheNoChangesError) {
    const auto s = service(false);
    const auto session = row("tmux", repo());
    fixture.write("repo/README.md", "hello\nmore\n");
    const auto diff = fixture.pool.run([&]() { return s.diff(session, "README.md"); });
    ASSERT_TRUE(diff);
    EXPECT_EQ(diff->sessionId, "s:1");
    EXPECT_EQ(diff->path, "README.md");
    EXPECT_EQ(diff->lines.back(), (DiffLine{DiffLine::Kind::added, "more", std::nullopt, 2}));
    fixture.git("repo", {"checkout", "--", "README.md"});
    EXPECT_EQ(wireError(fixture.pool.run([&]() { return s.diff(session, "README.md"); })),
              WireError(WireErrorCode::unknownSession, "This file has no changes any more."));
}

TEST_F(ChangesServiceTest, ThePullRequestIsTheOneOfTheBranchGitReports) {
    const auto s = service();
    // The row still names the old branch: gh is asked again for git's branch.
    auto changes = fixture.pool.run([&]() { return s.changes(row("tmux", repo(), "stale-branch")); });
    ASSERT_TRUE(changes);
    ASSERT_TRUE(changes->pullRequest);
    EXPECT_EQ(changes->pullRequest->number, 7);
    EXPECT_EQ(ghRuns(), (std::vector<std::string>{"stale-branch", "feature"}));
    // Cached now.
    changes = fixture.pool.run([&]() { return s.changes(row("tmux", repo(), "feature")); });
    ASSERT_TRUE(changes && changes->pullRequest);
    EXPECT_EQ(ghRuns().size(), 2u);

    // The default branch never carries one.
    fixture.git("repo", {"checkout", "-q", "main"});
    changes = fixture.pool.run([&]() { return s.changes(row("tmux", repo(), "feature")); });
    ASSERT_TRUE(changes);
    EXPECT_FALSE(changes->pullRequest);
}

TEST_F(ChangesServiceTest, TheBranchDiffComparesWithThePullRequestBase) {
    fixture.git("repo", {"branch", "release", "main"});
    fixture.write("repo/f.txt", "f\n");
    fixture.git("repo", {"add", "f.txt"});
    fixture.git("repo", {"commit", "-q", "-m", "f"});
    const auto withGh = service();
    const auto withoutGh = service(false);
    const auto withPullRequest = fixture.pool.run([&]() { return withGh.branchDiff(row("tmux", repo())); });
    ASSERT_TRUE(withPullRequest) << wireError(withPullRequest)->message;
    EXPECT_EQ(withPullRequest->baseRef, "release");
    const auto without = fixture.pool.run([&]() { return withoutGh.branchDiff(row("tmux", repo())); });
    ASSERT_TRUE(without);
    EXPECT_EQ(without->baseRef, "main");
}

TEST_F(ChangesServiceTest, CommitUsesTheVersionsAndAPushMakesTheNextReadAskGhAgain) {
    const auto s = service();
    const auto session = row("tmux", repo(), "feature");
    fixture.write("repo/a.txt", "a\n");
    fixture.write("repo/b.txt", "b\n");
    const auto changes = fixture.pool.run([&]() { return s.changes(session); });
    ASSERT_TRUE(changes);
    std::map<std::string, std::string> versions;
    for (const auto& file : changes->files) versions.emplace(file.path, *file.version);
    fixture.write("repo/b.txt", "b, edited after the list was read\n");
    EXPECT_EQ(wireError(fixture.pool.run([&]() { return s.commit(session, "m", {"a.txt", "b.txt"}, versions, false); })),
              WireError(WireErrorCode::refused, "b.txt changed since you saw it. Look at it again, then commit."));
    ASSERT_TRUE(fixture.pool.run([&]() { return s.commit(session, "m", {"a.txt"}, versions, false); }));

    fixture.git("", {"init", "-q", "--bare", "remote.git"});
    fixture.git("repo", {"remote", "add", "origin", (fixture.root() / "remote.git").string()});
    EXPECT_EQ(ghRuns().size(), 1u);
    ASSERT_TRUE(fixture.pool.run([&]() { return s.push(session, false); }));
    ASSERT_TRUE(fixture.pool.run([&]() { return s.changes(session); }));
    EXPECT_EQ(ghRuns().size(), 2u);
}

}  // namespace
}  // namespace nuvik::host::testing
