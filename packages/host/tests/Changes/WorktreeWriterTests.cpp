#include <gtest/gtest.h>

#include "GitFixture.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host::testing {
namespace {

using Ticked = WorktreeWriter::Ticked;

std::optional<WireError> wireError(const ChangesResult<void>& result) {
    if (result) return std::nullopt;
    if (const auto* wire = std::get_if<WireError>(&result.error())) return *wire;
    return WireError(WireErrorCode::unknownSession, "(not a wire error)");
}

class WriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture.makeRepo("repo");
        fixture.git("repo", {"checkout", "-q", "-b", "feature"});
    }
    ChangesResult<void> commit(std::string message, std::vector<Ticked> files, bool confirm = false) {
        const auto writer = fixture.writer("repo");
        return fixture.pool.run([&]() { return writer.commit(message, files, confirm); });
    }
    ChangesResult<void> push(bool confirm = false) {
        const auto writer = fixture.writer("repo");
        return fixture.pool.run([&]() { return writer.push(confirm); });
    }
    std::string show(const std::string& what) { return fixture.git("repo", {"show", "-s", "--format=%B", what}); }
    std::vector<std::string> committedPaths() {
        const auto out = fixture.git("repo", {"show", "--name-status", "--format=", "HEAD"});
        std::vector<std::string> lines;
        std::stringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(line);
        return lines;
    }
    void expectNoCommitFilesLeft() {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(fixture.temporary()))
            left.push_back(entry.path().filename().string());
        EXPECT_TRUE(left.empty()) << left.front();
    }

    GitFixture fixture;
};

TEST_F(WriterTest, CommitsExactlyTheTickedFilesAndLeavesOtherStagingAlone) {
    fixture.write("repo/ticked.txt", "ticked\n");
    fixture.write("repo/staged-other.txt", "staged by the user\n");
    fixture.git("repo", {"add", "staged-other.txt"});
    fixture.write("repo/README.md", "hello\nedited\n");
    fixture.git("repo", {"add", "README.md"});  // staged, and ticked
    const auto before = fixture.head("repo");

    const auto done = commit("  Add the ticked file\n\n", {{"ticked.txt", std::nullopt}, {"README.md", std::nullopt}});
    ASSERT_TRUE(done) << wireError(done)->message;
    EXPECT_EQ(fixture.head("repo", "HEAD~1"), before);
    EXPECT_EQ(show("HEAD"), "Add the ticked file\n\n");
    EXPECT_EQ(committedPaths(), (std::vector<std::string>{"M\tREADME.md", "A\tticked.txt"}));
    // The user's own staging of the other file is still there; the committed
    // paths are no longer staged.
    const auto staged = fixture.git("repo", {"diff", "--cached", "--name-only"});
    EXPECT_EQ(staged, "staged-other.txt\n");
    EXPECT_EQ(fixture.git("repo", {"status", "--porcelain"}), "A  staged-other.txt\n");
    expectNoCommitFilesLeft();
}

TEST_F(WriterTest, ARenameCommitsTheRemovalAndTheNewPathTogether) {
    fixture.write("repo/old.txt", "content that moves along with its file\n");
    fixture.git("repo", {"add", "old.txt"});
    fixture.git("repo", {"commit", "-q", "-m", "old"});
    fixture.git("repo", {"mv", "old.txt", "new.txt"});
    const auto done = commit("Rename", {{"new.txt", std::nullopt}});
    ASSERT_TRUE(done) << wireError(done)->message;
    EXPECT_EQ(committedPaths(), (std::vector<std::string>{"R100\told.txt\tnew.txt"}));
    EXPECT_EQ(fixture.git("repo", {"status", "--porcelain"}), "");
}

TEST_F(WriterTest, ABranchWithoutCommitsStartsFromAnEmptyTree) {
    fixture.git("repo", {"checkout", "-q", "--orphan", "fresh"});
    fixture.git("repo", {"rm", "-q", "--cached", "README.md"});
    fixture.write("repo/first.txt", "1\n");
    const auto done = commit("First", {{"first.txt", std::nullopt}});
    ASSERT_TRUE(done) << wireError(done)->message;
    EXPECT_EQ(fixture.git("repo", {"ls-tree", "--name-only", "HEAD"}), "first.txt\n");
    EXPECT_NE(fixture.tryGit("repo", {"rev-parse", "-q", "--verify", "HEAD~1"}).status, 0);
}

TEST_F(WriterTest, RefusesBadRequestsBeforeAnythingIsCommitted) {
    fixture.write("repo/a.txt", "a\n");
    const auto stamp = FileVersion::stamp((fixture.root() / "repo").string(), "a.txt");
    std::vector<Ticked> tooMany;
    for (int i = 0; i < 301; ++i) {
        std::string path = "f";
        path += std::to_string(i);
        tooMany.push_back({path, std::nullopt});
    }
    struct Case {
        std::string message;
        std::vector<Ticked> files;
        WireError error;
    };
    const WireError invalid(WireErrorCode::refused, "The file list is not valid.");
    const std::vector<Case> cases = {
        {" \n\t ", {{"a.txt", std::nullopt}}, WireError(WireErrorCode::refused, "Write a commit message first.")},
        {std::string(4'097, 'm'), {{"a.txt", std::nullopt}},
         WireError(WireErrorCode::tooLarge, "The message is longer than 4096 characters.")},
        {"m", {}, WireError(WireErrorCode::refused, "Tick at least one file to commit.")},
        {"m", tooMany, invalid},
        {"m", {{"a.txt", std::nullopt}, {"a.txt", std::nullopt}}, invalid},
        {"m", {{"../a.txt", std::nullopt}}, invalid},
        {"m", {{"x//a.txt", std::nullopt}}, invalid},
        {"m", {{"/etc/passwd", std::nullopt}}, invalid},
        {"m", {{"a\t.txt", std::nullopt}}, invalid},
        {"m", {{"README.md", std::nullopt}},
         WireError(WireErrorCode::refused, "README.md has no changes any more. Refresh and try again.")},
        {"m", {{std::string(100, 'q'), std::nullopt}},
         WireError(WireErrorCode::refused,
                   std::string(79, 'q') + "\u2026 has no changes any more. Refresh and try again.")},
        {"m", {{"a.txt", std::string("1-2.3-4.5-6-7")}},
         WireError(WireErrorCode::refused, "a.txt changed since you saw it. Look at it again, then commit.")},
    };
    const auto before = fixture.head("repo");
    for (const auto& c : cases) EXPECT_EQ(wireError(commit(c.message, c.files)), c.error) << c.message;
    EXPECT_EQ(fixture.head("repo"), before);

    // A message of exactly 4,096 characters after trimming, and the version the client saw.
    std::string message = "\n";
    message += std::string(4'096, 'm');
    message += "  ";
    const auto done = commit(message, std::vector<Ticked>{Ticked{"a.txt", stamp}});
    EXPECT_TRUE(done) << wireError(done)->message;
}

TEST_F(WriterTest, DefaultBranchesNeedConfirmation) {
    fixture.git("repo", {"checkout", "-q", "main"});
    fixture.write("repo/a.txt", "a\n");
    EXPECT_EQ(wireError(commit("m", {{"a.txt", std::nullopt}})),
              WireError(WireErrorCode::needsConfirmation, "You are about to commit to main. Confirm to go ahead."));
    const auto confirmed = commit("m", {{"a.txt", std::nullopt}}, true);
    EXPECT_TRUE(confirmed) << wireError(confirmed)->message;
}

TEST_F(WriterTest, RefusesDuringConflictsOperationsAndOnADetachedHead) {
    fixture.write("repo/a.txt", "a\n");
    const auto git = fixture.root() / "repo/.git";
    std::filesystem::create_directory(git / "rebase-apply");
    EXPECT_EQ(wireError(commit("m", {{"a.txt", std::nullopt}})),
              WireError(WireErrorCode::refused, "A rebase is in progress. Finish it on the Mac first."));
    std::filesystem::remove(git / "rebase-apply");
    fixture.git("repo", {"checkout", "-q", "--detach"});
    EXPECT_EQ(wireError(commit("m", {{"a.txt", std::nullopt}})),
              WireError(WireErrorCode::refused, "Not on a branch (detached HEAD)."));
}

TEST_F(WriterTest, CleanupFollowsTheRepositorySetting) {
    fixture.write("repo/a.txt", "a\n");
    ASSERT_TRUE(commit("Subject\n\n# kept line", {{"a.txt", std::nullopt}}));
    EXPECT_EQ(show("HEAD"), "Subject\n\n# kept line\n\n");
    fixture.git("repo", {"config", "commit.cleanup", "strip"});
    fixture.write("repo/b.txt", "b\n");
    ASSERT_TRUE(commit("Subject\n\n# dropped line\nbody", {{"b.txt", std::nullopt}}));
    EXPECT_EQ(show("HEAD"), "Subject\n\nbody\n\n");
}

TEST_F(WriterTest, TheRepositoryHooksStillRunAndCanRefuse) {
    const auto hooks = fixture.root() / "repo/.git/hooks";
    writeScript(hooks / "commit-msg", "echo 'Signed-off-by: hook' >> \"$1\"\n");
    fixture.write("repo/a.txt", "a\n");
    ASSERT_TRUE(commit("With hook", {{"a.txt", std::nullopt}}));
    EXPECT_EQ(show("HEAD"), "With hook\nSigned-off-by: hook\n\n");

    writeScript(hooks / "pre-commit", "exit 1\n");
    fixture.write("repo/b.txt", "b\n");
    const auto before = fixture.head("repo");
    EXPECT_EQ(wireError(commit("Refused", {{"b.txt", std::nullopt}})),
              WireError(WireErrorCode::adapterFailed,
                        "git commit failed: a hook or signing may have refused it. Check the Mac."));
    EXPECT_EQ(fixture.head("repo"), before);
    expectNoCommitFilesLeft();
}

TEST_F(WriterTest, GitRefusesACommitWhoseBranchOrTreeChangedUnderIt) {
    const auto hooks = fixture.root() / "repo/.git/hooks";
    const std::string changed = "The branch or the selected files changed during the commit. Refresh and try again.";
    fixture.git("repo", {"branch", "other"});
    const auto feature = fixture.head("repo", "feature");
    const auto other = fixture.head("repo", "other");

    // The user switches the worktree to another branch while the commit runs.
    writeScript(hooks / "pre-commit", "git symbolic-ref HEAD refs/heads/other\n");
    fixture.write("repo/a.txt", "a\n");
    EXPECT_EQ(wireError(commit("m", {{"a.txt", std::nullopt}})), WireError(WireErrorCode::refused, changed));
    EXPECT_EQ(fixture.head("repo", "feature"), feature);
    EXPECT_EQ(fixture.head("repo", "other"), other);
    fixture.git("repo", {"symbolic-ref", "HEAD", "refs/heads/feature"});

    // Something adds another file to what is about to be committed.
    writeScript(hooks / "pre-commit", "echo sneaked > sneaked.txt && git add sneaked.txt\n");
    EXPECT_EQ(wireError(commit("m", {{"a.txt", std::nullopt}})), WireError(WireErrorCode::refused, changed));
    EXPECT_EQ(fixture.head("repo", "feature"), feature);
    expectNoCommitFilesLeft();
}

class PushTest : public WriterTest {
protected:
    void SetUp() override {
        WriterTest::SetUp();
        fixture.git("", {"init", "-q", "--bare", "remote.git"});
        remote = (fixture.root() / "remote.git").string();
    }
    std::string remoteHead(const std::string& branch) {
        auto out = fixture.git("remote.git", {"rev-parse", branch});
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    std::string remote;
};

TEST_F(PushTest, PushesANewBranchToOriginAndSetsItsUpstream) {
    fixture.git("repo", {"remote", "add", "fork", remote + "-missing"});
    fixture.git("repo", {"remote", "add", "origin", remote});
    const auto done = push();
    ASSERT_TRUE(done) << wireError(done)->message;
    EXPECT_EQ(remoteHead("feature"), fixture.head("repo"));
    EXPECT_EQ(fixture.git("repo", {"config", "branch.feature.merge"}), "refs/heads/feature\n");
    EXPECT_EQ(fixture.git("repo", {"config", "branch.feature.remote"}), "origin\n");
}

TEST_F(PushTest, ATrackedDefaultBranchNeedsConfirmationAndARejectionIsNamed) {
    fixture.git("repo", {"remote", "add", "origin", remote});
    fixture.git("repo", {"push", "-q", "origin", "main"});
    fixture.git("repo", {"branch", "--set-upstream-to=origin/main"});
    EXPECT_EQ(wireError(push()),
              WireError(WireErrorCode::needsConfirmation, "This pushes to main. Confirm to push."));
    ASSERT_TRUE(push(true));
    EXPECT_EQ(remoteHead("main"), fixture.head("repo"));

    // The remote moved on; this branch is behind and diverged.
    fixture.git("", {"clone", "-q", remote, "elsewhere"});
    fixture.write("elsewhere/x", "x");
    fixture.git("elsewhere", {"add", "x"});
    fixture.git("elsewhere", {"commit", "-q", "-m", "x"});
    fixture.git("elsewhere", {"push", "-q", "origin", "HEAD:main"});
    fixture.write("repo/y", "y");
    fixture.git("repo", {"add", "y"});
    fixture.git("repo", {"commit", "-q", "-m", "y"});
    EXPECT_EQ(wireError(push(true)),
              WireError(WireErrorCode::refused,
                        "The remote rejected the push. It may have new commits: pull on the Mac first."));
}

TEST_F(PushTest, WithoutAUsableRemoteThereIsNothingToPushTo) {
    EXPECT_EQ(wireError(push()), WireError(WireErrorCode::refused, "This repository has no remote to push to."));
    fixture.git("repo", {"remote", "add", "one", remote});
    fixture.git("repo", {"remote", "add", "two", remote});
    EXPECT_EQ(wireError(push()), WireError(WireErrorCode::refused, "This repository has no remote to push to."));
    // A branch whose remote is "." has no upstream: the only remote is used.
    fixture.git("repo", {"remote", "remove", "two"});
    fixture.git("repo", {"config", "branch.feature.remote", "."});
    fixture.git("repo", {"config", "branch.feature.merge", "refs/heads/main"});
    ASSERT_TRUE(push());
    EXPECT_EQ(remoteHead("feature"), fixture.head("repo"));
    fixture.git("repo", {"remote", "set-url", "one", remote + "-gone"});
    EXPECT_EQ(wireError(push()),
              WireError(WireErrorCode::adapterFailed, "git push failed. Check the Mac's network and credentials."));
}

}  // namespace
}  // namespace nuvik::host::testing
