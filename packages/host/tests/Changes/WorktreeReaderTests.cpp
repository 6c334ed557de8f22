#include <gtest/gtest.h>

#include "GitFixture.hpp"
#include "nuvik/coding/WireValues.hpp"

namespace nuvik::host::testing {
namespace {

using S = ChangedFile::Status;

const Date capturedAt = *DateCoding::parse("2026-01-05T09:30:00Z");

const ChangedFile* find(const std::vector<ChangedFile>& files, const std::string& path) {
    for (const auto& file : files)
        if (file.path == path) return &file;
    return nullptr;
}

TEST(WorktreeReader, ChangesOfARealWorktreeWithEveryKindOfChange) {
    GitFixture fixture;
    fixture.makeRepo("repo");
    fixture.write("repo/keep.txt", "a\nb\nc\n");
    fixture.write("repo/move-me.txt", "moving content that is long enough to be found as a rename\n");
    fixture.git("repo", {"add", "."});
    fixture.git("repo", {"commit", "-q", "-m", "more"});

    fixture.write("repo/README.md", "hello\nworld\n");  // unstaged
    fixture.write("repo/keep.txt", "a\nB\nc\nd\n");
    fixture.git("repo", {"add", "keep.txt"});  // staged
    fixture.git("repo", {"mv", "move-me.txt", "moved.txt"});
    fixture.write("repo/new dir/untracked file.txt", "u\n");
    const auto reader = fixture.reader("repo");
    const auto changes = fixture.pool.run([&]() { return reader.changes("s:a", capturedAt); });
    ASSERT_TRUE(changes);

    EXPECT_EQ(changes->sessionId, "s:a");
    EXPECT_EQ(changes->branch, "main");
    EXPECT_TRUE(changes->isDefaultBranch);
    EXPECT_FALSE(changes->defaultBranch);
    EXPECT_FALSE(changes->upstream);
    EXPECT_FALSE(changes->conflicted);
    EXPECT_FALSE(changes->operation);
    EXPECT_EQ(changes->totalFiles, 4);
    EXPECT_EQ(changes->capturedAt, capturedAt);
    ASSERT_TRUE(changes->head);
    EXPECT_EQ(changes->head->subject, "more");

    std::vector<std::string> paths;
    for (const auto& file : changes->files) paths.push_back(file.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"README.md", "keep.txt", "moved.txt", "new dir/untracked file.txt"}));

    const auto* readme = find(changes->files, "README.md");
    EXPECT_EQ(readme->status, S::modified);
    EXPECT_FALSE(readme->staged);
    EXPECT_EQ(readme->additions, 1);
    EXPECT_EQ(readme->deletions, 0);
    const auto* keep = find(changes->files, "keep.txt");
    EXPECT_TRUE(keep->staged);
    EXPECT_EQ(keep->additions, 2);
    EXPECT_EQ(keep->deletions, 1);
    const auto* moved = find(changes->files, "moved.txt");
    EXPECT_EQ(moved->status, S::renamed);
    EXPECT_EQ(moved->originalPath, "move-me.txt");
    const auto* untracked = find(changes->files, "new dir/untracked file.txt");
    EXPECT_EQ(untracked->status, S::untracked);
    EXPECT_FALSE(untracked->additions);
    for (const auto& file : changes->files) {
        ASSERT_TRUE(file.version) << file.path;
        EXPECT_EQ(file.version, FileVersion::stamp((fixture.root() / "repo").string(), file.path));
    }
}

TEST(WorktreeReader, DefaultBranchDecidesWhatTheBranchIsComparedWith) {
    GitFixture fixture;
    fixture.makeRepo("origin-src");
    fixture.git("", {"clone", "-q", "--bare", "origin-src", "origin.git"});
    fixture.git("", {"clone", "-q", "origin.git", "work"});
    const auto reader = fixture.reader("work");

    const auto defaults = fixture.pool.run([&]() { return reader.defaultBranchRef(); });
    EXPECT_EQ(defaults, (WorktreeReader::DefaultBranch{"main", "origin/main"}));

    // A feature branch two commits ahead of origin/main.
    fixture.git("work", {"checkout", "-q", "-b", "feature"});
    for (const char* name : {"one", "two"}) {
        fixture.write(std::string("work/") + name, name);
        fixture.git("work", {"add", name});
        fixture.git("work", {"commit", "-q", "-m", name});
    }
    auto changes = fixture.pool.run([&]() { return reader.changes("s", capturedAt); });
    ASSERT_TRUE(changes);
    EXPECT_FALSE(changes->isDefaultBranch);
    EXPECT_EQ(changes->defaultBranch, (BranchComparison{"origin/main", 2, 0}));

    // A detached head is still compared with the default branch.
    fixture.git("work", {"checkout", "-q", "--detach", "HEAD~1"});
    changes = fixture.pool.run([&]() { return reader.changes("s", capturedAt); });
    ASSERT_TRUE(changes);
    EXPECT_FALSE(changes->branch);
    EXPECT_FALSE(changes->isDefaultBranch);
    EXPECT_EQ(changes->defaultBranch, (BranchComparison{"origin/main", 1, 0}));

    // master is protected even where origin names main; it is not compared.
    fixture.git("work", {"checkout", "-q", "-b", "master"});
    changes = fixture.pool.run([&]() { return reader.changes("s", capturedAt); });
    ASSERT_TRUE(changes);
    EXPECT_TRUE(changes->isDefaultBranch);
    EXPECT_FALSE(changes->defaultBranch);

    // Tracking its upstream: counts come from git's header.
    fixture.git("work", {"checkout", "-q", "main"});
    fixture.write("work/three", "3");
    fixture.git("work", {"add", "three"});
    fixture.git("work", {"commit", "-q", "-m", "three"});
    changes = fixture.pool.run([&]() { return reader.changes("s", capturedAt); });
    ASSERT_TRUE(changes);
    EXPECT_EQ(changes->upstream, (BranchComparison{"origin/main", 1, 0}));
}

TEST(WorktreeReader, DefaultBranchFallsBackToLocalCandidates) {
    GitFixture fixture;
    std::filesystem::create_directories(fixture.root() / "repo");
    fixture.git("repo", {"init", "-q", "-b", "trunk"});
    const auto reader = fixture.reader("repo");
    // Unborn: no runs for counts or the latest commit, and nothing to compare.
    fixture.write("repo/a", "a");
    auto changes = fixture.pool.run([&]() { return reader.changes("s", capturedAt); });
    ASSERT_TRUE(changes);
    EXPECT_EQ(changes->branch, "trunk");
    EXPECT_FALSE(changes->head);
    EXPECT_FALSE(changes->isDefaultBranch);
    EXPECT_FALSE(changes->defaultBranch);
    EXPECT_EQ(fixture.pool.run([&]() { return reader.defaultBranchRef(); }), std::nullopt);

    fixture.git("repo", {"add", "a"});
    fixture.git("repo", {"commit", "-q", "-m", std::string(250, 's')});
    fixture.git("repo", {"branch", "master"});
    EXPECT_EQ(fixture.pool.run([&]() { return reader.defaultBranchRef(); }),
              (WorktreeReader::DefaultBranch{"master", "master"}));
    const auto latest = fixture.pool.run([&]() { return reader.latestCommit(false); });
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->subject, std::string(199, 's') + "\u2026");
    EXPECT_EQ(latest->hash.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(WorktreeReader, OperationInProgressIsTheFirstMarkerThatExists) {
    GitFixture fixture;
    fixture.makeRepo("repo");
    const auto reader = fixture.reader("repo");
    const auto git = fixture.root() / "repo/.git";
    EXPECT_EQ(fixture.pool.run([&]() { return reader.operationInProgress(); }), std::nullopt);
    std::filesystem::create_directory(git / "rebase-merge");
    EXPECT_EQ(fixture.pool.run([&]() { return reader.operationInProgress(); }), "rebase");
    std::ofstream(git / "REVERT_HEAD") << "x";
    std::ofstream(git / "MERGE_HEAD") << "x";
    EXPECT_EQ(fixture.pool.run([&]() { return reader.operationInProgress(); }), "merge");
    const auto changes = fixture.pool.run([&]() { return reader.changes("s", capturedAt); });
    ASSERT_TRUE(changes);
    EXPECT_EQ(changes->operation, "merge");
}

TEST(WorktreeReader, ConflictsCountBeyondTheCutOfThreeHundredFiles) {
    GitFixture fixture;
    fixture.makeRepo("repo");
    fixture.write("repo/zz-conflict.txt", "base\n");
    fixture.git("repo", {"add", "."});
    fixture.git("repo", {"commit", "-q", "-m", "base"});
    fixture.git("repo", {"checkout", "-q", "-b", "other"});
    fixture.write("repo/zz-conflict.txt", "other\n");
    fixture.git("repo", {"commit", "-q", "-am", "other"});
    fixture.git("repo", {"checkout", "-q", "main"});
    fixture.write("repo/zz-conflict.txt", "main\n");
    fixture.git("repo", {"commit", "-q", "-am", "main"});
    EXPECT_NE(fixture.tryGit("repo", {"merge", "-q", "other"}).status, 0);
    for (int i = 0; i < 449; ++i) fixture.write("repo/f" + std::to_string(1000 + i), "x");

    const auto reader = fixture.reader("repo");
    const auto changes = fixture.pool.run([&]() { return reader.changes("s", capturedAt); });
    ASSERT_TRUE(changes);
    EXPECT_EQ(changes->totalFiles, 450);
    ASSERT_EQ(changes->files.size(), 300u);
    EXPECT_EQ(changes->files.front().path, "f1000");
    EXPECT_TRUE(changes->conflicted);
    EXPECT_EQ(changes->operation, "merge");
    for (const auto& file : changes->files) EXPECT_TRUE(file.version);
}

TEST(WorktreeReader, FileDiffsOfTrackedUntrackedAndRenamedFiles) {
    GitFixture fixture;
    fixture.makeRepo("repo");
    fixture.write("repo/long.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
    fixture.git("repo", {"add", "."});
    fixture.git("repo", {"commit", "-q", "-m", "long"});
    fixture.git("repo", {"mv", "long.txt", "renamed.txt"});
    fixture.write("repo/renamed.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\nten\n");
    fixture.write("repo/--new.txt", "first\nsecond\n");
    const auto reader = fixture.reader("repo");
    const auto status = fixture.pool.run([&]() { return reader.status(); });
    ASSERT_TRUE(status);

    const auto* untracked = find(status->files, "--new.txt");
    ASSERT_NE(untracked, nullptr);
    const auto fresh = fixture.pool.run([&]() { return reader.diff(*untracked, false); });
    ASSERT_TRUE(fresh);
    ASSERT_GE(fresh->lines.size(), 2u);
    EXPECT_EQ(fresh->lines[fresh->lines.size() - 2], (DiffLine{DiffLine::Kind::added, "first", std::nullopt, 1}));
    EXPECT_EQ(fresh->lines.back(), (DiffLine{DiffLine::Kind::added, "second", std::nullopt, 2}));

    const auto* renamed = find(status->files, "renamed.txt");
    ASSERT_NE(renamed, nullptr);
    const auto diff = fixture.pool.run([&]() { return reader.diff(*renamed, false); });
    ASSERT_TRUE(diff);
    EXPECT_EQ(diff->lines.front().text, "diff --git a/long.txt b/renamed.txt");
    EXPECT_NE(std::find(diff->lines.begin(), diff->lines.end(), DiffLine{DiffLine::Kind::removed, "10", 10, std::nullopt}),
              diff->lines.end());
    EXPECT_NE(std::find(diff->lines.begin(), diff->lines.end(), DiffLine{DiffLine::Kind::added, "ten", std::nullopt, 10}),
              diff->lines.end());
    EXPECT_FALSE(diff->truncated);
}

TEST(WorktreeReader, AFileDiffCutAtItsByteCapIsMarkedTruncated) {
    GitFixture fixture;
    fixture.makeRepo("repo");
    // Few lines, but more output than a file diff may read.
    fixture.write("repo/wide.txt", std::string(3'000'000, 'w') + "\nend\n");
    const auto reader = fixture.reader("repo");
    const auto status = fixture.pool.run([&]() { return reader.status(); });
    ASSERT_TRUE(status);
    const auto* wide = find(status->files, "wide.txt");
    ASSERT_NE(wide, nullptr);
    const auto diff = fixture.pool.run([&]() { return reader.diff(*wide, false); });
    ASSERT_TRUE(diff);
    EXPECT_TRUE(diff->truncated);
    EXPECT_LT(diff->lines.size(), 20u);
    EXPECT_EQ(diff->lines.back().text, std::string(399, 'w') + "\u2026");
}

}  // namespace
}  // namespace nuvik::host::testing
