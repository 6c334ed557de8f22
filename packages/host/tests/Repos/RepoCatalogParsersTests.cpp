// The catalog's readings of git's worktree list, transcript heads and
// SupaCode's list, and its path rules.
#include <gtest/gtest.h>

#include "Repos/RepoCatalogParsers.hpp"

namespace nuvik::host {
namespace {

namespace P = RepoCatalogParsers;

std::string record(const std::string& path, const std::string& rest) { return "worktree " + path + "\n" + rest + "\n"; }

TEST(RepoCatalogParsers, WorktreeListOfANormalRepositoryMarksOnlyTheFirstAsMain) {
    const std::string porcelain = record("/r/app", "HEAD 1111\nbranch refs/heads/main") +
                                  record("/r/app-wt/feat", "HEAD 2222\nbranch refs/heads/feat/x") +
                                  record("/r/app-wt/detached", "HEAD 3333\ndetached") +
                                  record("/r/app-wt/locked", "HEAD 4444\nbranch other\nlocked reason");
    auto entries = P::worktrees(porcelain);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0], (WorktreeEntry{"/r/app", "main", true}));
    EXPECT_EQ(entries[1], (WorktreeEntry{"/r/app-wt/feat", "feat/x", false}));
    EXPECT_EQ(entries[2], (WorktreeEntry{"/r/app-wt/detached", std::nullopt, false}));
    // A branch without the refs/heads/ prefix is taken as it is.
    EXPECT_EQ(entries[3], (WorktreeEntry{"/r/app-wt/locked", "other", false}));
}

TEST(RepoCatalogParsers, WorktreeListLeavesOutPrunableBareRelativeAndOverlongRecords) {
    struct Case {
        const char* what;
        std::string porcelain;
        std::vector<WorktreeEntry> expected;
    };
    const std::string longPath = "/" + std::string(1024, 'p');
    const std::vector<Case> cases{
        {"prunable linked worktree",
         record("/r/a", "branch refs/heads/main") + record("/r/gone", "branch refs/heads/g\nprunable gitdir file points to non-existent location"),
         {{"/r/a", "main", true}}},
        {"bare main repository leaves no entry main",
         record("/r/bare.git", "bare") + record("/r/wt", "branch refs/heads/w"),
         {{"/r/wt", "w", false}}},
        {"relative path and a path of 1,025 characters",
         record("r/rel", "branch refs/heads/x") + record(longPath, "") + record("/r/ok", ""),
         {{"/r/ok", std::nullopt, false}}},
        {"no trailing blank line", "worktree /r/a\nbranch refs/heads/main\n\nworktree /r/b\nbranch refs/heads/b",
         {{"/r/a", "main", true}, {"/r/b", "b", false}}},
        {"no worktree lines", "HEAD 1111\nbranch refs/heads/main\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(P::worktrees(c.porcelain), c.expected) << c.what;

    // A path of exactly 1,024 characters is kept; a branch of 2,000 is cut to 1,024.
    const std::string fits = "/" + std::string(1023, 'q');
    auto kept = P::worktrees(record(fits, "branch refs/heads/" + std::string(2000, 'b')));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].path, fits);
    EXPECT_EQ(kept[0].branch, std::string(1024, 'b'));
}

TEST(RepoCatalogParsers, WorktreeListKeepsTheFirstFifty) {
    std::string porcelain;
    for (int n = 0; n < 60; ++n) porcelain += record("/r/w" + std::to_string(n), "detached");
    auto entries = P::worktrees(porcelain);
    ASSERT_EQ(entries.size(), 50u);
    EXPECT_EQ(entries.front().path, "/r/w0");
    EXPECT_TRUE(entries.front().isMain);
    EXPECT_EQ(entries.back().path, "/r/w49");
}

TEST(RepoCatalogParsers, TranscriptHeadGivesTheFirstAbsoluteWorkingDirectory) {
    EXPECT_EQ(P::claudeCwd("{\"type\":\"summary\"}\n{\"cwd\":\"/Users/a/project\"}\n{\"cwd\":\"/other\"}\n"),
              "/Users/a/project");
    EXPECT_EQ(P::claudeCwd("{}\n{\"cwd\":\"~/project\"}\n{\"cwd\":42}\nnot json\n[1,2]\n{\"cwd\":\"/late\"}"), "/late");
    EXPECT_EQ(P::claudeCwd("{\"cwd\":\"relative\"}\n"), std::nullopt);
    EXPECT_EQ(P::claudeCwd("{\"cwd\":\"/" + std::string(1024, 'x') + "\"}\n"), std::nullopt);
    EXPECT_EQ(P::claudeCwd(""), std::nullopt);
}

TEST(RepoCatalogParsers, SupacodeListDecodesTrimsAndKeepsOrder) {
    EXPECT_EQ(P::supacodeRepos("  \t/Users/a/my%20repo/\r\n\n/Users/a/plain\n"),
              (std::vector<std::string>{"/Users/a/my repo", "/Users/a/plain"}));
    EXPECT_EQ(P::supacodeRepos("relative/path\n/bad%2escape%zz\n/cut%2\n"), std::vector<std::string>{});
    // Every kind of line break separates; duplicates stay; "/" keeps its slash.
    EXPECT_EQ(P::supacodeRepos("/a\x0B/b\x0C/c\r/d\xC2\x85/e\xE2\x80\xA8/a\xE2\x80\xA9/"),
              (std::vector<std::string>{"/a", "/b", "/c", "/d", "/e", "/a", "/"}));
    // Unicode blanks around a path are trimmed; a decoded byte that is not UTF-8 fails the line.
    EXPECT_EQ(P::supacodeRepos("\xC2\xA0/x\xE3\x80\x80\n/bad%FF\n"), std::vector<std::string>{"/x"});
}

TEST(RepoCatalogParsers, ExcludedPaths) {
    const std::vector<std::string> temporary{"/tmp/", "/private/tmp/", "/var/folders/", "/private/var/folders/"};
    struct Case {
        const char* path;
        bool excluded;
    };
    for (const auto& c : std::vector<Case>{{"/", true},
                                           {"/Users/a", true},
                                           {"/Users/a/", true},
                                           {"/tmp", true},
                                           {"/tmp/x", true},
                                           {"/private/var/folders/ab/c", true},
                                           {"/tmpx", false},
                                           {"/Users/a/tmp", false},
                                           {"/Users/a/project", false},
                                           {"/Users/A", false}})
        EXPECT_EQ(P::isExcluded(c.path, "/Users/a", temporary), c.excluded) << c.path;
}

TEST(RepoCatalogParsers, HiddenPathsAndDisplayNames) {
    EXPECT_TRUE(P::isHidden("/Users/a/.config/x"));
    EXPECT_TRUE(P::isHidden("/Users/a/project/.claude/worktrees/one"));
    EXPECT_FALSE(P::isHidden("/Users/a/x.y"));
    EXPECT_FALSE(P::isHidden("/Users/a/project/"));

    EXPECT_EQ(P::name("/Users/a/project"), "project");
    EXPECT_EQ(P::name("/Users/a/project/"), "project");
    EXPECT_EQ(P::name("/Users/a/project//"), "project");
    EXPECT_EQ(P::name("///"), "/");
    EXPECT_EQ(P::name("plain"), "plain");
    EXPECT_EQ(P::name("/" + std::string(1500, 'n')), std::string(1024, 'n'));
}

}  // namespace
}  // namespace nuvik::host
