#include <gtest/gtest.h>

#include "GitFixture.hpp"
#include "nuvik/coding/WireValues.hpp"

namespace nuvik::host::testing {
namespace {

const Date capturedAt = *DateCoding::parse("2026-01-05T09:30:00Z");

class BranchDiffTest : public ::testing::Test {
protected:
    // origin.git with main; work cloned from it, on branch feature.
    void SetUp() override {
        fixture.makeRepo("src");
        fixture.write("src/old.txt", "a moved file with enough text to be seen as a rename\nline two\n");
        fixture.git("src", {"add", "."});
        fixture.git("src", {"commit", "-q", "-m", "base"});
        fixture.git("", {"clone", "-q", "--bare", "src", "origin.git"});
        fixture.git("", {"clone", "-q", "origin.git", "work"});
        fixture.git("work", {"checkout", "-q", "-b", "feature"});
    }

    void commit(const std::string& message) {
        fixture.git("work", {"add", "-A"});
        fixture.git("work", {"commit", "-q", "-m", message});
    }

    ChangesResult<BranchDiff> branchDiff(std::optional<std::string> pullRequestBase = std::nullopt) {
        const auto reader = fixture.reader("work");
        auto status = fixture.pool.run([&]() { return reader.status(); });
        EXPECT_TRUE(status);
        return fixture.pool.run([&]() { return reader.branchDiff("s:a", *status, pullRequestBase, capturedAt); });
    }

    static std::string refusalText(const ChangesResult<BranchDiff>& result) {
        if (result) return "(no refusal)";
        const auto* wire = std::get_if<WireError>(&result.error());
        return wire ? wire->message : "(not a wire error)";
    }

    GitFixture fixture;
};

TEST_F(BranchDiffTest, CommitsFilesAndLinesSinceTheBranchLeftItsBase) {
    fixture.write("work/added.txt", "x\ny\n");
    commit("add");
    fixture.git("work", {"mv", "old.txt", "new.txt"});
    fixture.write("work/README.md", "hello\nagain\n");
    commit("rename and edit");
    // Uncommitted work is not part of it.
    fixture.write("work/dirty.txt", "not committed\n");

    const auto diff = branchDiff();
    ASSERT_TRUE(diff) << refusalText(diff);
    EXPECT_EQ(diff->branch, "feature");
    EXPECT_EQ(diff->baseRef, "origin/main");
    EXPECT_EQ(diff->mergeBase, fixture.head("work", "origin/main").substr(0, 12));
    EXPECT_EQ(diff->commits, 2);
    EXPECT_EQ(diff->totalFiles, 3);
    EXPECT_FALSE(diff->truncated);
    EXPECT_EQ(diff->capturedAt, capturedAt);
    std::map<std::string, BranchDiffFile> byPath;
    for (const auto& file : diff->files) byPath.emplace(file.file.path, file);
    ASSERT_EQ(byPath.size(), 3u);
    EXPECT_EQ(byPath.at("new.txt").file.status, ChangedFile::Status::renamed);
    EXPECT_EQ(byPath.at("new.txt").file.originalPath, "old.txt");
    EXPECT_EQ(byPath.at("added.txt").file.additions, 2);
    const auto& readme = byPath.at("README.md");
    EXPECT_EQ(readme.file.additions, 1);
    EXPECT_EQ(readme.lines.front().text, "diff --git a/README.md b/README.md");
    EXPECT_EQ(readme.lines.back(), (DiffLine{DiffLine::Kind::added, "again", std::nullopt, 2}));
    const auto& added = byPath.at("added.txt");
    EXPECT_EQ(added.lines.back(), (DiffLine{DiffLine::Kind::added, "y", std::nullopt, 2}));
}

TEST_F(BranchDiffTest, BaseComesFromThePullRequestWhenItExists) {
    fixture.git("src", {"branch", "release/2.0"});
    fixture.git("src", {"push", "-q", fixture.root().string() + "/origin.git", "release/2.0"});
    fixture.git("work", {"fetch", "-q"});
    fixture.git("work", {"branch", "local-only", "main"});
    fixture.write("work/f.txt", "f\n");
    commit("f");
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"release/2.0", "origin/release/2.0"},
        {"local-only", "local-only"},
        {"nowhere", "origin/main"},
        {"-x", "origin/main"},
        {"a..b", "origin/main"},
        {"has space", "origin/main"},
        {std::nullopt, "origin/main"},
    };
    for (const auto& [base, shown] : cases) {
        const auto diff = branchDiff(base);
        ASSERT_TRUE(diff) << refusalText(diff);
        EXPECT_EQ(diff->baseRef, shown) << base.value_or("(none)");
    }
}

TEST_F(BranchDiffTest, RefusalsWithTheirMessages) {
    // The default branch, by name or by what origin names.
    fixture.git("work", {"checkout", "-q", "main"});
    EXPECT_EQ(refusalText(branchDiff()), "This is the default branch: there is no pull request to compare it with.");

    // A branch without history in common with its base.
    fixture.git("work", {"checkout", "-q", "--orphan", "lonely"});
    fixture.git("work", {"rm", "-q", "-rf", "--cached", "."});
    EXPECT_EQ(refusalText(branchDiff()), "This branch has no commits yet.");
    fixture.write("work/only.txt", "o\n");
    fixture.git("work", {"add", "only.txt"});
    fixture.git("work", {"commit", "-q", "-m", "lonely"});
    EXPECT_EQ(refusalText(branchDiff()), "This branch shares no history with its base.");
}

TEST(BranchDiff, WithoutOriginTheLocalMasterIsTheBaseAndWithoutAnyThereIsNone) {
    GitFixture fixture;
    std::filesystem::create_directories(fixture.root() / "repo");
    fixture.git("repo", {"init", "-q", "-b", "master"});
    fixture.write("repo/a", "a\n");
    fixture.git("repo", {"add", "a"});
    fixture.git("repo", {"commit", "-q", "-m", "a"});
    fixture.git("repo", {"checkout", "-q", "-b", "topic"});
    fixture.write("repo/b", "b\n");
    fixture.git("repo", {"add", "b"});
    fixture.git("repo", {"commit", "-q", "-m", "b"});
    const auto reader = fixture.reader("repo");
    auto status = fixture.pool.run([&]() { return reader.status(); });
    ASSERT_TRUE(status);
    const auto diff = fixture.pool.run([&]() { return reader.branchDiff("s", *status, std::nullopt, capturedAt); });
    ASSERT_TRUE(diff);
    EXPECT_EQ(diff->baseRef, "master");
    EXPECT_EQ(diff->commits, 1);

    fixture.git("repo", {"branch", "-q", "-m", "master", "old-trunk"});
    const auto none = fixture.pool.run([&]() { return reader.branchDiff("s", *status, std::nullopt, capturedAt); });
    ASSERT_FALSE(none);
    EXPECT_EQ(std::get<WireError>(none.error()),
              WireError(WireErrorCode::refused,
                        "There is no base branch to compare with: no pull request base, main or master."));
}

TEST_F(BranchDiffTest, ManyFilesAreCountedButOnlyThreeHundredAreSent) {
    for (int i = 0; i < 320; ++i) fixture.write("work/many/" + std::to_string(1000 + i), "x\n");
    commit("many");
    const auto diff = branchDiff();
    ASSERT_TRUE(diff) << refusalText(diff);
    EXPECT_EQ(diff->totalFiles, 320);
    EXPECT_EQ(diff->files.size(), 300u);
    EXPECT_TRUE(diff->truncated);
    EXPECT_LE(diff->lineCount(), 2'000);
}

}  // namespace
}  // namespace nuvik::host::testing
