#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Git/GitEnvironment.hpp"
#include "Git/WorktreeResolver.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::IoPool;
using testing::TemporaryDirectory;

class ManualClock final : public DurationClock {
public:
    Duration now() const override { return Duration(now_.load()); }
    asio::awaitable<void> sleepUntil(Duration) override { co_return; }
    void advance(Duration by) { now_ += by.count(); }

private:
    std::atomic<Duration::rep> now_{1'000'000'000};
};

// Passes each request on and keeps a copy of it.
class RecordingRunner final : public CommandRunner {
public:
    using Answer = std::function<CommandOutcome(const CommandRequest&)>;
    // Without an answer the real runner runs the command.
    explicit RecordingRunner(Answer answer = {}) : answer_(std::move(answer)) {}

    asio::awaitable<CommandOutcome> run(CommandRequest request) override {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        if (answer_) co_return answer_(request);
        auto running = real_.run(std::move(request));
        co_return co_await std::move(running);
    }
    std::vector<CommandRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t count() const { return requests().size(); }

private:
    Answer answer_;
    ProcessCommandRunner real_;
    mutable std::mutex mutex_;
    std::vector<CommandRequest> requests_;
};

TEST(WorktreeResolver, MainRepoFromGitOutput) {
    struct Case {
        const char* output;
        std::optional<std::string> root;
    };
    const std::vector<Case> cases = {
        {"/w/feat\n/r/.git\n", "/r"},              // linked worktree
        {"/r\n/r/.git\n", "/r"},                   // main working tree
        {"/r\n/r/.git/modules/sub\n", "/r"},       // submodule
        {"/r\n", "/r"},
        {"/r", "/r"},
        {"", std::nullopt},
        {"\n\n", std::nullopt},
        {" \t\n/r/.git\n", std::nullopt},          // a blank first line
        {"\n  /w/feat \n\t/r/.git\t\n", "/r"},     // empty lines dropped, blanks trimmed
        {"/w/feat\n/.git\n", "/w/feat"},           // nothing left of the common directory
        {"/w/feat\n/r/.gitx\n", "/w/feat"},
        {"/w/feat\n.git\n", "/w/feat"},
    };
    for (const auto& c : cases) EXPECT_EQ(WorktreeResolver::mainRepo(c.output), c.root) << c.output;
}

TEST(WorktreeResolver, GitEnvironmentKeepsOnlyItsVariables) {
    const Environment host = {{"HOME", "/home/u"}, {"PATH", "/usr/bin"}, {"NUVIK_TOKEN", "secret"},
                              {"GIT_DIR", "/elsewhere"}, {"SSH_AUTH_SOCK", "/s"}, {"GIT_TERMINAL_PROMPT", "1"}};
    EXPECT_EQ(GitEnvironment::make({{"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_TERMINAL_PROMPT", "0"}}, host),
              (Environment{{"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_TERMINAL_PROMPT", "0"}, {"HOME", "/home/u"},
                           {"PATH", "/usr/bin"}, {"SSH_AUTH_SOCK", "/s"}}));
}

// Real repositories in a private folder, made with git itself.
class WorktreeResolverGit : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::canonical(folder.path());
        home = root / "home";
        fs::create_directories(home);
        repo = root / "repo";
        worktree = root / "feat-tree";
        outside = root / "plain";
        fs::create_directories(outside);
        git(root, {"init", "-q", "-b", "main", repo.string()});
        fs::create_directories(repo / "src" / "deep");
        git(repo, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "--allow-empty", "-m",
                   "start"});
        git(repo, {"worktree", "add", "-q", "-b", "feat", worktree.string()});
    }

    // Runs a set-up git command and insists that it worked.
    void git(const fs::path& directory, std::vector<std::string> arguments) {
        std::vector<std::string> argv = {"-C", directory.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const Environment environment = {{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
        CommandRequest request("/usr/bin/git", argv, std::nullopt, 10s, 65'536, environment, false);
        ProcessCommandRunner runner;
        auto outcome = io.run([&]() { return runner.run(request); });
        ASSERT_TRUE(outcome.has_value());
        ASSERT_EQ(outcome->status, 0) << outcome->stderr_;
    }

    Environment hostEnvironment() const {
        // GIT_DIR would send every git run elsewhere if it reached git.
        return {{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}, {"GIT_CONFIG_NOSYSTEM", "1"},
                {"GIT_DIR", (root / "nowhere").string()}, {"NUVIK_TOKEN", "secret"}};
    }

    std::unique_ptr<WorktreeResolver> resolver(std::shared_ptr<CommandRunner> runner,
                                               std::string gitPath = "/usr/bin/git") {
        return std::make_unique<WorktreeResolver>(io.executor(), std::move(runner), std::move(gitPath), 15s, clock,
                                                  hostEnvironment());
    }

    WorktreeResolver::Resolution resolve(WorktreeResolver& r, const fs::path& cwd) {
        return io.run([&]() { return r.resolve(cwd.string()); });
    }
    std::optional<std::string> branch(WorktreeResolver& r, const fs::path& cwd) {
        return io.run([&]() { return r.branch(cwd.string()); });
    }
    std::optional<std::string> repoRoot(WorktreeResolver& r, const fs::path& cwd) {
        return io.run([&]() { return r.repoRoot(cwd.string()); });
    }

    IoPool io;
    TemporaryDirectory folder;
    fs::path root, home, repo, worktree, outside;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_F(WorktreeResolverGit, ResolvesRepositoriesAndLinkedWorktrees) {
    auto runner = std::make_shared<RecordingRunner>();
    auto r = resolver(runner);
    fs::create_directories(outside / ".claude" / "worktrees" / "gone");
    using Resolution = WorktreeResolver::Resolution;
    const std::vector<std::pair<fs::path, Resolution>> cases = {
        {repo, {repo.string(), "main"}},
        {repo / "src" / "deep", {repo.string(), "main"}},
        {worktree, {repo.string(), "feat"}},
        {outside, {}},
        {outside / ".claude" / "worktrees" / "gone", {outside.string(), std::nullopt}},
        {"/.claude/worktrees/x", {}},
    };
    for (const auto& [cwd, expected] : cases) EXPECT_EQ(resolve(*r, cwd), expected) << cwd;

    const auto ran = runner->count();
    EXPECT_EQ(resolve(*r, "relative/dir"), Resolution{});
    EXPECT_EQ(runner->count(), ran);  // no git for a relative directory

    const auto requests = runner->requests();
    ASSERT_FALSE(requests.empty());
    const auto& first = requests.front();
    EXPECT_EQ(first.executable, "/usr/bin/git");
    EXPECT_EQ(first.arguments,
              (std::vector<std::string>{"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-C",
                                        repo.string(), "rev-parse", "--path-format=absolute", "--show-toplevel",
                                        "--git-common-dir"}));
    EXPECT_EQ(requests[1].arguments,
              (std::vector<std::string>{"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-C",
                                        repo.string(), "rev-parse", "--abbrev-ref", "HEAD"}));
    EXPECT_FALSE(first.inheritsEnvironment);
    EXPECT_EQ(first.environment, (Environment{{"GIT_OPTIONAL_LOCKS", "0"},
                                              {"GIT_TERMINAL_PROMPT", "0"},
                                              {"HOME", home.string()},
                                              {"PATH", "/usr/bin:/bin"}}));
    EXPECT_EQ(first.timeout, 2s);
    EXPECT_EQ(first.maxOutputBytes, 65'536u);
    EXPECT_EQ(first.stdin_, std::nullopt);
    EXPECT_EQ(first.currentDirectory, std::nullopt);
}

TEST_F(WorktreeResolverGit, CachesRootsForeverAndBranchesForTheirLifetime) {
    auto runner = std::make_shared<RecordingRunner>();
    auto r = resolver(runner);

    EXPECT_EQ(repoRoot(*r, worktree), repo.string());
    EXPECT_EQ(branch(*r, repo), "main");
    EXPECT_EQ(runner->count(), 2u);

    git(repo, {"checkout", "-q", "-b", "other"});
    EXPECT_EQ(repoRoot(*r, worktree), repo.string());
    EXPECT_EQ(branch(*r, repo), "main");  // still within its lifetime
    EXPECT_EQ(runner->count(), 2u);
    clock->advance(14s);
    EXPECT_EQ(branch(*r, repo), "main");
    clock->advance(1s);
    EXPECT_EQ(branch(*r, repo), "other");
    EXPECT_EQ(runner->count(), 3u);

    // A detached head has no branch, and that answer is kept as long.
    git(repo, {"checkout", "-q", "--detach"});
    clock->advance(15s);
    EXPECT_EQ(branch(*r, repo), std::nullopt);
    git(repo, {"checkout", "-q", "other"});
    clock->advance(10s);
    EXPECT_EQ(branch(*r, repo), std::nullopt);
    clock->advance(5s);
    EXPECT_EQ(branch(*r, repo), "other");

    // A failed root lookup is asked again each time.
    const auto before = runner->count();
    EXPECT_EQ(repoRoot(*r, outside), std::nullopt);
    EXPECT_EQ(repoRoot(*r, outside), std::nullopt);
    EXPECT_EQ(runner->count(), before + 2);
    // The root learnt once stays, even when the repository changes later.
    fs::remove_all(worktree);
    EXPECT_EQ(repoRoot(*r, worktree), repo.string());
    EXPECT_EQ(runner->count(), before + 2);
}

TEST_F(WorktreeResolverGit, MissingGitReadsAsNoAnswer) {
    auto r = resolver(std::make_shared<RecordingRunner>(), (root / "no-git").string());
    EXPECT_EQ(resolve(*r, repo), WorktreeResolver::Resolution{});
    fs::create_directories(repo / ".claude" / "worktrees" / "x");
    EXPECT_EQ(resolve(*r, repo / ".claude" / "worktrees" / "x"),
              (WorktreeResolver::Resolution{repo.string(), std::nullopt}));
}

TEST(WorktreeResolver, BranchAnswersFromRunOutcomes) {
    struct Case {
        const char* name;
        RecordingRunner::Answer answer;
        std::optional<std::string> branch;
    };
    const std::vector<Case> cases = {
        {"trimmed output", [](const CommandRequest&) -> CommandOutcome { return CommandResult::ok(" feat/x \r\n"); },
         "feat/x"},
        {"detached", [](const CommandRequest&) -> CommandOutcome { return CommandResult::ok("HEAD\n"); }, std::nullopt},
        {"empty", [](const CommandRequest&) -> CommandOutcome { return CommandResult::ok("\n"); }, std::nullopt},
        {"failed status",
         [](const CommandRequest&) -> CommandOutcome { return CommandResult{128, "main\n", "fatal", false}; },
         std::nullopt},
        {"timed out",
         [](const CommandRequest&) -> CommandOutcome { return std::unexpected(CommandRunnerError::timedOut("git")); },
         std::nullopt},
        {"launch failed",
         [](const CommandRequest&) -> CommandOutcome {
             return std::unexpected(CommandRunnerError::launchFailed("git"));
         },
         std::nullopt},
        {"runner threw", [](const CommandRequest&) -> CommandOutcome { throw std::runtime_error("broken"); },
         std::nullopt},
    };
    IoPool io;
    for (const auto& c : cases) {
        WorktreeResolver r(io.executor(), std::make_shared<RecordingRunner>(c.answer), "/usr/bin/git", 15s,
                           std::make_shared<ManualClock>(), {});
        EXPECT_EQ(io.run([&]() { return r.branch("/w"); }), c.branch) << c.name;
    }
}

TEST(WorktreeResolver, BranchCacheEmptiesPastItsCapacity) {
    IoPool io;
    auto runner = std::make_shared<RecordingRunner>(
        [](const CommandRequest&) -> CommandOutcome { return CommandResult::ok("main\n"); });
    WorktreeResolver r(io.executor(), runner, "/usr/bin/git", 15s, std::make_shared<ManualClock>(), {});
    auto ask = [&](int i) { return io.run([&]() { return r.branch("/w/" + std::to_string(i)); }); };
    for (int i = 0; i < 512; ++i) ASSERT_EQ(ask(i), "main");
    EXPECT_EQ(runner->count(), 512u);
    ask(0);
    EXPECT_EQ(runner->count(), 512u);  // all 512 still held
    ask(512);                          // the 513th empties the cache, itself included
    EXPECT_EQ(runner->count(), 513u);
    ask(0);
    ask(512);
    EXPECT_EQ(runner->count(), 515u);
}

}  // namespace
}  // namespace nuvik::host
