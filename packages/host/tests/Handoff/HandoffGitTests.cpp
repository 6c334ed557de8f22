// The shared handoff helpers: the shape of every git run, the worktree
// lookups against real repositories, private temporary folders, and the
// file reads and writes that must never follow a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "Handoff/HandoffFixture.hpp"
#include "Handoff/HandoffGit.hpp"

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::HandoffRepos;

std::optional<std::string> lookupRoot(HandoffRepos& repos, const std::string& path, const Environment& environment) {
    return repos.pool.run([&]() -> asio::awaitable<std::optional<std::string>> {
        auto looking = HandoffGit::worktreeRoot(path, repos.recorder, "/usr/bin/git", environment);
        co_return co_await std::move(looking);
    });
}

std::string lookupMain(HandoffRepos& repos, const std::string& root, const Environment& environment) {
    return repos.pool.run([&]() -> asio::awaitable<std::string> {
        auto looking = HandoffGit::mainRepositoryRoot(root, repos.recorder, "/usr/bin/git", environment);
        co_return co_await std::move(looking);
    });
}

std::string canonical(const std::string& path) { return fs::canonical(path).string(); }

TEST(HandoffGit, EveryRunCarriesTheSafetyFlagsAndOnlyItsOwnEnvironment) {
    HandoffRepos repos;
    Environment host = repos.hostEnvironment();
    host["GITHUB_TOKEN"] = "secret";
    host["GIT_DIR"] = "/elsewhere";
    const Environment environment = HandoffExporter(repos.recorder, "/usr/bin/git", host, {}, {}, {}, nullptr)
                                        .gitEnvironment();
    ASSERT_TRUE(lookupRoot(repos, repos.path("source"), environment));

    const auto requests = repos.recorder->requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.executable, "/usr/bin/git");
    const std::vector<std::string> prefix = {"-C",
                                             canonical(repos.path("source")),
                                             "-c",
                                             "core.fsmonitor=false",
                                             "-c",
                                             "core.hooksPath=/dev/null",
                                             "-c",
                                             "core.quotepath=false",
                                             "-c",
                                             "color.ui=false",
                                             "-c",
                                             "protocol.file.allow=never"};
    ASSERT_GE(request.arguments.size(), prefix.size());
    EXPECT_EQ(std::vector<std::string>(request.arguments.begin(), request.arguments.begin() + 12), prefix);
    EXPECT_FALSE(request.inheritsEnvironment);
    EXPECT_FALSE(request.currentDirectory);
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    EXPECT_EQ(request.maxOutputBytes, 8'192u);
    // The host's own git variables and secrets never reach git.
    const Environment expected = {{"HOME", repos.home().string()}, {"PATH", "/usr/bin:/bin"},
                                  {"GIT_OPTIONAL_LOCKS", "0"},     {"GIT_TERMINAL_PROMPT", "0"},
                                  {"GIT_LITERAL_PATHSPECS", "1"},  {"GIT_PAGER", "cat"},
                                  {"GIT_EDITOR", "true"},          {"GIT_ASKPASS", "true"},
                                  {"LC_ALL", "C"}};
    EXPECT_EQ(request.environment, expected);
}

TEST(HandoffGit, WorktreeLookupsFindCanonicalRootsOfCheckoutsAndLinkedWorktrees) {
    HandoffRepos repos;
    const auto env = HandoffExporter(repos.recorder, "/usr/bin/git", repos.hostEnvironment(), {}, {}, {}, nullptr)
                         .gitEnvironment();
    repos.git("source", {"worktree", "add", "-q", "-b", "side", repos.path("linked")});
    fs::create_directories(repos.root() / "source" / "sub" / "deeper");
    fs::create_directory_symlink(repos.root() / "source", repos.root() / "alias");

    const std::string source = canonical(repos.path("source"));
    const std::string linked = canonical(repos.path("linked"));
    EXPECT_EQ(lookupRoot(repos, repos.path("source/sub/deeper"), env), source);
    EXPECT_EQ(lookupRoot(repos, repos.path("alias"), env), source);
    EXPECT_EQ(lookupRoot(repos, repos.path("linked"), env), linked);
    EXPECT_EQ(lookupMain(repos, linked, env), source);
    EXPECT_EQ(lookupMain(repos, source, env), source);

    // Not a repository, not there, or not a safe absolute path: none, and
    // the unsafe ones never reach git.
    fs::create_directories(repos.root() / "plain");
    EXPECT_FALSE(lookupRoot(repos, repos.path("plain"), env));
    EXPECT_FALSE(lookupRoot(repos, repos.path("missing"), env));
    repos.recorder->clear();
    EXPECT_FALSE(lookupRoot(repos, repos.path("source") + "/../source", env));
    EXPECT_FALSE(lookupRoot(repos, "relative/path", env));
    EXPECT_TRUE(repos.recorder->requests().empty());

    // A bare repository's common folder is not called ".git": its input comes back.
    const std::string bare = canonical(repos.path("upstream.git"));
    EXPECT_EQ(lookupMain(repos, bare, env), bare);
    EXPECT_EQ(lookupMain(repos, repos.path("plain"), env), repos.path("plain"));
}

TEST(HandoffGit, DefaultGitIsTheFirstExecutableCandidate) {
    EXPECT_EQ(HandoffGit::defaultGitExecutable([](const std::string&) { return false; }), "/usr/bin/git");
    EXPECT_EQ(HandoffGit::defaultGitExecutable([](const std::string& p) { return p == "/usr/local/bin/git"; }),
              "/usr/local/bin/git");
    EXPECT_EQ(HandoffGit::defaultGitExecutable([](const std::string& p) { return p != "/usr/bin/git"; }),
              "/opt/homebrew/bin/git");
}

TEST(HandoffGit, TemporaryFoldersArePrivateNewAndNamedByPrefix) {
    testing::TemporaryDirectory base;
    auto made = HandoffGit::makeTempDirectory("nuvik-handoff-export", fs::path(base.path()));
    ASSERT_TRUE(made) << made.error().message;
    const std::string name = made->filename().string();
    ASSERT_EQ(name.size(), std::string("nuvik-handoff-export-").size() + 36);
    EXPECT_TRUE(name.starts_with("nuvik-handoff-export-"));
    EXPECT_EQ(name.find_first_of("ABCDEF"), std::string::npos);
    struct stat status {};
    ASSERT_EQ(::lstat(made->c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    auto second = HandoffGit::makeTempDirectory("nuvik-handoff-export", fs::path(base.path()));
    ASSERT_TRUE(second);
    EXPECT_NE(*made, *second);

    // No intermediate folders are made on the caller's behalf.
    auto missing = HandoffGit::makeTempDirectory("x", fs::path(base.path()) / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), SessionHandoffError::gitFailed("Could not create temporary handoff directory."));
}

TEST(HandoffGit, UntrackedReadsRefuseLinksSpecialFilesOversizeAndBinary) {
    testing::TemporaryDirectory dir;
    const fs::path root = dir.path();
    auto put = [&](const std::string& relative, const std::string& bytes) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative, std::ios::binary) << bytes;
    };
    put("exact.txt", std::string(64, 'a'));
    put("over.txt", std::string(65, 'a'));
    put("dir/inner.txt", "inner\n");
    put("zero.bin", std::string("ab\0cd", 5));
    put("latin1.txt", "caf\xE9\n");
    fs::create_directory_symlink(root / "dir", root / "linkdir");
    fs::create_symlink(root / "exact.txt", root / "link.txt");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

    using E = SessionHandoffError;
    struct Case {
        std::string path;
        std::optional<E> error;
    };
    const std::vector<Case> cases = {
        {"exact.txt", std::nullopt},
        {"dir/inner.txt", std::nullopt},
        {"over.txt", E::payloadTooLarge("Untracked file over.txt (65 bytes) exceeds the 64-byte limit.")},
        {"linkdir/inner.txt", E::refused("Refused symlink in untracked file: linkdir/inner.txt.")},
        {"link.txt", E::refused("Refused symlink in untracked file: link.txt.")},
        {"pipe", E::refused("Refused non-regular untracked entry: pipe.")},
        {"dir", E::refused("Refused non-regular untracked entry: dir.")},
        {"missing.txt", E::refused("Could not safely read untracked file: missing.txt.")},
        {"exact.txt/below", E::refused("Could not safely read untracked file: exact.txt/below.")},
        {"../escape.txt", E::refused("Refused unsafe untracked path: ../escape.txt.")},
        {".git/config", E::refused("Refused unsafe untracked path: .git/config.")},
        {"zero.bin", E::validation("Binary or non-UTF-8 uncommitted content is not supported in handoff (zero.bin).")},
        {"latin1.txt",
         E::validation("Binary or non-UTF-8 uncommitted content is not supported in handoff (latin1.txt).")},
    };
    for (const auto& c : cases) {
        auto read = HandoffGit::readSafeUntrackedFile(c.path, root, 64);
        if (!c.error) {
            ASSERT_TRUE(read) << c.path << ": " << read.error().message;
            EXPECT_EQ(read->relativePath, c.path);
            EXPECT_EQ(read->content.toString(), testing::readFile(root / c.path));
        } else {
            ASSERT_FALSE(read) << c.path;
            EXPECT_EQ(read.error(), *c.error) << c.path;
        }
    }

    // The owner's execute bit travels.
    put("run.sh", "#!/bin/sh\n");
    ::chmod((root / "run.sh").c_str(), 0755);
    auto script = HandoffGit::readSafeUntrackedFile("run.sh", root, 64);
    ASSERT_TRUE(script);
    EXPECT_TRUE(script->isExecutable);
    EXPECT_FALSE(HandoffGit::readSafeUntrackedFile("exact.txt", root, 64)->isExecutable);

    auto noRoot = HandoffGit::readSafeUntrackedFile("exact.txt", root / "absent", 64);
    ASSERT_FALSE(noRoot);
    EXPECT_EQ(noRoot.error(), E::refused("Could not resolve source worktree root."));
}

TEST(HandoffGit, NewFilesNeverReplaceAnEntryOrGoThroughALink) {
    testing::TemporaryDirectory dir;
    const fs::path root = fs::path(dir.path()) / "worktree";
    fs::create_directories(root);
    using E = SessionHandoffError;

    ASSERT_TRUE(HandoffGit::writeSafeNewFile("a/b/new.txt", Data::fromString("new\n"), false, root));
    EXPECT_EQ(testing::readFile(root / "a/b/new.txt"), "new\n");
    // Existing folders are reused.
    ASSERT_TRUE(HandoffGit::writeSafeNewFile("a/b/second.txt", Data(), false, root));
    EXPECT_TRUE(fs::is_regular_file(root / "a/b/second.txt"));
    EXPECT_EQ(fs::file_size(root / "a/b/second.txt"), 0u);

    const mode_t mask = ::umask(022);
    ::umask(mask);
    ASSERT_TRUE(HandoffGit::writeSafeNewFile("tool.sh", Data::fromString("#!/bin/sh\n"), true, root));
    EXPECT_EQ(fs::status(root / "tool.sh").permissions() & fs::perms::all,
              static_cast<fs::perms>(0755 & ~mask));
    EXPECT_EQ(fs::status(root / "a/b/new.txt").permissions() & fs::perms::all,
              static_cast<fs::perms>(0644 & ~mask));

    // A file in the way, even a dangling link, stays as it was.
    auto again = HandoffGit::writeSafeNewFile("a/b/new.txt", Data::fromString("other"), false, root);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), E::conflict("Destination file already exists: a/b/new.txt."));
    EXPECT_EQ(testing::readFile(root / "a/b/new.txt"), "new\n");
    fs::create_symlink(fs::path(dir.path()) / "nowhere", root / "dangling");
    auto dangling = HandoffGit::writeSafeNewFile("dangling", Data::fromString("x"), false, root);
    ASSERT_FALSE(dangling);
    EXPECT_EQ(dangling.error().kind, E::Kind::conflict);
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "nowhere"));
    EXPECT_TRUE(fs::is_symlink(root / "dangling"));

    // A linked folder on the way is refused, and nothing lands behind it.
    fs::create_directories(fs::path(dir.path()) / "outside");
    fs::create_directory_symlink(fs::path(dir.path()) / "outside", root / "linked");
    auto through = HandoffGit::writeSafeNewFile("linked/evil.txt", Data::fromString("x"), false, root);
    ASSERT_FALSE(through);
    EXPECT_EQ(through.error(), E::refused("Refused symlink or invalid parent directory in destination worktree."));
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "outside" / "evil.txt"));
    auto underFile = HandoffGit::writeSafeNewFile("tool.sh/x", Data::fromString("x"), false, root);
    ASSERT_FALSE(underFile);
    EXPECT_EQ(underFile.error(), E::refused("Refused symlink or invalid parent directory in destination worktree."));

    for (const std::string bad : {"../out.txt", "/abs.txt", ".git/hooks/post-checkout", "a//b", "trailing/"}) {
        auto refused = HandoffGit::writeSafeNewFile(bad, Data::fromString("x"), false, root);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error(), E::refused("Refused unsafe path: " + bad + ".")) << bad;
    }
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "out.txt"));

    auto noRoot = HandoffGit::writeSafeNewFile("x.txt", Data::fromString("x"), false, root / "absent");
    ASSERT_FALSE(noRoot);
    EXPECT_EQ(noRoot.error(), E::refused("Could not resolve destination worktree."));
}

TEST(HandoffGit, LongPathsAreCutInMessages) {
    testing::TemporaryDirectory dir;
    const std::string longName = std::string(100, 'n');
    auto read = HandoffGit::readSafeUntrackedFile(longName, dir.path(), 10);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "Could not safely read untracked file: " + std::string(79, 'n') + "\u2026.");
}

}  // namespace
}  // namespace nuvik::host
