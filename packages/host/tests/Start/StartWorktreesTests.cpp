#include <filesystem>

#include <gtest/gtest.h>

#include "Start/StartWorktrees.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host::testing {
namespace {

namespace fs = std::filesystem;

// A real repository with one commit, a branch "taken" and origin's HEAD on "develop".
struct Repository : ::testing::Test {
    IoPool pool;
    TemporaryDirectory dir;
    fs::path root = fs::canonical(dir.path());
    fs::path repo = root / "project";
    StartWorktrees worktrees{std::make_shared<ProcessCommandRunner>(), "/usr/bin/git",
                             Environment{{"HOME", root.string()}, {"PATH", "/usr/bin:/bin"}}};

    void git(std::vector<std::string> arguments) {
        std::vector<std::string> full = {"-C", repo.string()};
        full.insert(full.end(), arguments.begin(), arguments.end());
        ChildProcess child("/usr/bin/git", "git", full,
                           {{"HOME", root.string()}, {"PATH", "/usr/bin:/bin"}, {"GIT_AUTHOR_NAME", "t"},
                            {"GIT_AUTHOR_EMAIL", "t@example.invalid"}, {"GIT_COMMITTER_NAME", "t"},
                            {"GIT_COMMITTER_EMAIL", "t@example.invalid"}});
        auto done = child.wait(std::chrono::seconds(20));
        ASSERT_TRUE(done && done->status == 0) << (done ? done->err : "timed out");
    }
    void SetUp() override {
        fs::create_directory(repo);
        git({"init", "-q", "-b", "main"});
        writeScript(repo / "file", "");
        git({"add", "file"});
        git({"commit", "-q", "-m", "first"});
        git({"branch", "taken"});
        git({"update-ref", "refs/remotes/origin/develop", "HEAD"});
        git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/develop"});
    }
    RepoEntry entry(RepoEntry::Kind kind = RepoEntry::Kind::git) {
        RepoEntry e;
        e.id = repo.string();
        e.name = "project";
        e.kind = kind;
        e.worktrees = std::vector<WorktreeEntry>{{repo.string(), "main", true}};
        return e;
    }
    SourceResult<void> validate(RepoEntry e, std::string branch) {
        return pool.run([&]() { return worktrees.validate(e, branch); });
    }
    SourceResult<std::string> create(RepoEntry e, std::string branch) {
        return pool.run([&]() { return worktrees.create(e, branch); });
    }
};

SourceFailure refusal(std::string message) { return SourceFailure(WireError(WireErrorCode::refused, std::move(message))); }

TEST_F(Repository, ValidateRefusesBranchesInItsOrder) {
    const std::string enter = "Enter a new branch name for this repository.";
    struct Case {
        std::string branch;
        RepoEntry::Kind kind;
        std::optional<std::string> message;
    };
    const std::vector<Case> cases = {
        {"feature", RepoEntry::Kind::folder, enter},
        {"", RepoEntry::Kind::git, enter},
        {std::string(121, 'a'), RepoEntry::Kind::git, enter},
        {std::string(120, 'a'), RepoEntry::Kind::git, std::nullopt},
        {"-x", RepoEntry::Kind::git, enter},
        {".hidden", RepoEntry::Kind::git, enter},
        {"with space", RepoEntry::Kind::git, enter},
        {"main", RepoEntry::Kind::git, enter},
        {"HEAD", RepoEntry::Kind::git, enter},
        {"a..b", RepoEntry::Kind::git, "That branch name is invalid."},
        {"ends.lock", RepoEntry::Kind::git, "That branch name is invalid."},
        {"taken", RepoEntry::Kind::git, "Choose a branch that does not exist yet."},
        {"develop", RepoEntry::Kind::git, "Use a new branch, not the repository's default branch."},
        {"feature/login", RepoEntry::Kind::git, std::nullopt},
    };
    for (const auto& c : cases) {
        auto checked = validate(entry(c.kind), c.branch);
        if (!c.message) {
            EXPECT_TRUE(checked.has_value()) << c.branch;
        } else {
            ASSERT_FALSE(checked.has_value()) << c.branch;
            EXPECT_EQ(checked.error(), refusal(*c.message)) << c.branch;
        }
    }
}

TEST_F(Repository, CreatesTheWorktreeBesideTheRepositoryWithoutRunningHooks) {
    // A hook that would leave a mark if git ran it.
    writeScript(repo / ".git" / "hooks" / "post-checkout", "touch '" + (root / "hook-ran").string() + "'\n");
    auto made = create(entry(), "feature/login");
    ASSERT_TRUE(made.has_value()) << clientError(made.error()).message;
    EXPECT_EQ(*made, (root / "project-worktrees" / "feature-login").string());
    EXPECT_TRUE(fs::exists(fs::path(*made) / "file"));
    EXPECT_FALSE(fs::exists(root / "hook-ran"));
    // git knows it as a worktree on the new branch.
    ChildProcess child("/usr/bin/git", "git", {"-C", *made, "branch", "--show-current"},
                       {{"HOME", root.string()}, {"PATH", "/usr/bin:/bin"}});
    auto branch = child.wait(std::chrono::seconds(10));
    ASSERT_TRUE(branch.has_value());
    EXPECT_EQ(branch->out, "feature/login\n");

    // The same folder again: refused before git runs.
    fs::create_directories(root / "project-worktrees" / "other");
    EXPECT_EQ(create(entry(), "other").error(),
              refusal("The worktree folder already exists. Choose another branch name."));
}

TEST_F(Repository, NewWorktreesFollowTheFirstOutsideWorktree) {
    RepoEntry e = entry();
    e.worktrees->push_back({(repo / "inner").string(), "inner", false});
    e.worktrees->push_back({(root / "elsewhere" / "wt1").string(), "wt1", false});
    EXPECT_EQ(StartWorktrees::destination(e, "a/b"), (root / "elsewhere" / "a-b").string());
    // Only worktrees inside the repository: the sibling folder.
    RepoEntry inside = entry();
    inside.worktrees->push_back({(repo / "inner").string(), "inner", false});
    EXPECT_EQ(StartWorktrees::destination(inside, "x"), (root / "project-worktrees" / "x").string());
}

TEST_F(Repository, CheckDestinationRefusesOldOrOddFolders) {
    RepoEntry e = entry();
    e.worktrees->push_back({(root / "wt").string(), "wt", false});
    fs::create_directory(root / "wt");
    fs::create_directory_symlink(repo, root / "link-to-repo");
    const auto notNew = refusal("The adapter did not return a new worktree folder.");
    for (const std::string& path : std::vector<std::string>{(root / "link-to-repo").string(), repo.string(), (root / "wt").string(),
                                   repo.string() + "/", "relative/x", (root / "a" / "." / "b").string(),
                                   (root / "a" / ".." / "b").string(), "/" + std::string(1024, 'a'),
                                   std::string("/a\0b", 4)})
        EXPECT_EQ(StartWorktrees::checkDestination(path, e).error(), notNew) << path;
    EXPECT_TRUE(StartWorktrees::checkDestination((root / "project-worktrees" / "new").string(), e).has_value());
    EXPECT_TRUE(StartWorktrees::checkDestination((root / "x//y").string(), e).has_value());
}

}  // namespace
}  // namespace nuvik::host::testing
