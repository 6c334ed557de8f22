#include <gtest/gtest.h>

#include <mutex>

#include "Changes/GitCommand.hpp"
#include "Git/GitEnvironment.hpp"
#include "GitFixture.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host::testing {
namespace {

// Answers every run with a fixed result and keeps the requests.
class RecordingRunner final : public CommandRunner {
public:
    explicit RecordingRunner(CommandOutcome answer) : answer_(std::move(answer)) {}
    boost::asio::awaitable<CommandOutcome> run(CommandRequest request) override {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
        co_return answer_;
    }
    std::vector<CommandRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    mutable std::mutex mutex_;
    CommandOutcome answer_;
    std::vector<CommandRequest> requests_;
};

CommandResult result(std::int32_t status, std::string out, std::string err = {}, bool truncated = false) {
    CommandResult r;
    r.status = status;
    r.stdout_ = std::move(out);
    r.stderr_ = std::move(err);
    r.truncated = truncated;
    return r;
}

TEST(GitCommand, EveryRunStartsWithTheRootAndTheSafetyPrefixAndGetsOnlyItsEnvironment) {
    IoPool pool;
    auto runner = std::make_shared<RecordingRunner>(result(0, "ok"));
    const Environment host = {{"HOME", "/home/u"},        {"PATH", "/usr/bin"},        {"SSH_AUTH_SOCK", "/s"},
                              {"GIT_INDEX_FILE", "/x"},   {"GIT_DIR", "/elsewhere"},   {"LC_ALL", "de_DE.UTF-8"},
                              {"NUVIK_TOKEN", "secret"},  {"EDITOR", "vim"}};
    const auto environment = GitEnvironment::make(GitCommand::controls(), host);
    const GitCommand git(runner, "/usr/bin/git", "/repo", environment);
    const auto ran = pool.run([&]() { return git.run({"--", "-not-an-option"}, {}, std::string("in")); });
    ASSERT_TRUE(ran);

    const auto requests = runner->requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    const std::vector<std::string> argv = {"-C", "/repo", "-c", "core.fsmonitor=false", "-c", "core.quotepath=false",
                                           "-c", "color.ui=false", "--", "-not-an-option"};
    EXPECT_EQ(request.arguments, argv);
    EXPECT_EQ(request.executable, "/usr/bin/git");
    EXPECT_FALSE(request.inheritsEnvironment);
    EXPECT_FALSE(request.currentDirectory);
    EXPECT_EQ(request.stdin_, "in");
    const Environment expected = {
        {"HOME", "/home/u"},          {"PATH", "/usr/bin"},         {"SSH_AUTH_SOCK", "/s"},
        {"GIT_OPTIONAL_LOCKS", "0"},  {"GIT_TERMINAL_PROMPT", "0"}, {"GIT_LITERAL_PATHSPECS", "1"},
        {"GIT_PAGER", "cat"},         {"GIT_EDITOR", "true"},       {"GIT_ASKPASS", "true"},
        {"LC_ALL", "C"}};
    EXPECT_EQ(request.environment, expected);

    const auto extended = git.with({{"GIT_INDEX_FILE", "/tmp/i"}, {"GIT_EDITOR", "check"}});
    EXPECT_EQ(extended.environment().at("GIT_INDEX_FILE"), "/tmp/i");
    EXPECT_EQ(extended.environment().at("GIT_EDITOR"), "check");
    EXPECT_EQ(git.environment().at("GIT_EDITOR"), "true");
}

TEST(GitCommand, AcceptedStatusesTruncationAndFailureText) {
    IoPool pool;
    struct Case {
        CommandResult answer;
        GitCommand::Options options;
        std::optional<GitFailure> failure;
    };
    const GitCommand::Options strict{};
    GitCommand::Options acceptsOne;
    acceptsOne.acceptedStatuses = {0, 1};
    GitCommand::Options allowsCut;
    allowsCut.allowsTruncation = true;
    const std::string longErr(10'000, 'e');
    const std::vector<Case> cases = {
        {result(1, "diff"), acceptsOne, std::nullopt},
        {result(1, "out", "err"), strict, GitFailure::failed(1, "out\nerr")},
        {result(0, "full", {}, true), strict, GitFailure::truncated()},
        {result(0, "full", {}, true), allowsCut, std::nullopt},
        // A rejected status wins over a cut output, and each stream keeps 4,096 bytes.
        {result(128, "o", longErr, true), strict, GitFailure::failed(128, "o\n" + std::string(4'096, 'e'))},
    };
    for (const auto& c : cases) {
        auto runner = std::make_shared<RecordingRunner>(c.answer);
        const GitCommand git(runner, "/usr/bin/git", "/repo", {});
        const auto ran = pool.run([&]() { return git.run({"status"}, c.options); });
        if (c.failure) {
            ASSERT_FALSE(ran);
            EXPECT_EQ(std::get<GitFailure>(ran.error()), *c.failure);
        } else {
            ASSERT_TRUE(ran);
            EXPECT_EQ(ran->truncated, c.answer.truncated);
        }
    }
    auto failing = std::make_shared<RecordingRunner>(std::unexpected(CommandRunnerError::timedOut("git")));
    const GitCommand slow(failing, "/usr/bin/git", "/repo", {});
    const auto timed = pool.run([&]() { return slow.run({"status"}, {}); });
    ASSERT_FALSE(timed);
    EXPECT_EQ(std::get<CommandRunnerError>(timed.error()), CommandRunnerError::timedOut("git"));
}

TEST(GitCommand, WorktreeRootOfRealFolders) {
    GitFixture fixture;
    fixture.makeRepo("repo");
    std::filesystem::create_directories(fixture.root() / "repo/sub/deeper");
    std::filesystem::create_directories(fixture.root() / "plain");
    const auto environment = GitEnvironment::make(GitCommand::controls(), fixture.hostEnvironment());
    const auto root = [&](std::string cwd) {
        return fixture.pool.run([&]() {
            return GitCommand::worktreeRoot(cwd, fixture.runner, "/usr/bin/git", environment);
        });
    };
    EXPECT_EQ(root((fixture.root() / "repo/sub/deeper").string()), (fixture.root() / "repo").string());
    EXPECT_EQ(root((fixture.root() / "repo").string()), (fixture.root() / "repo").string());
    EXPECT_EQ(root((fixture.root() / "plain").string()), std::nullopt);
    EXPECT_EQ(root((fixture.root() / "missing").string()), std::nullopt);

    // A relative folder starts no process at all.
    auto runner = std::make_shared<RecordingRunner>(result(0, "/somewhere\n"));
    const auto relative = fixture.pool.run(
        [&]() { return GitCommand::worktreeRoot("repo", runner, "/usr/bin/git", environment); });
    EXPECT_EQ(relative, std::nullopt);
    EXPECT_TRUE(runner->requests().empty());
    // An answer of several lines is no root.
    auto twoLines = std::make_shared<RecordingRunner>(result(0, "/a\n/b\n"));
    EXPECT_EQ(fixture.pool.run([&]() { return GitCommand::worktreeRoot("/x", twoLines, "/usr/bin/git", environment); }),
              std::nullopt);
}

}  // namespace
}  // namespace nuvik::host::testing
