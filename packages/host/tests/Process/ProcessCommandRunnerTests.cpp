#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "Platform/PlatformProcess.hpp"
#include "Process/CommandRunner.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

#include <csignal>
#include <sys/stat.h>

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

boost::asio::awaitable<CommandOutcome> runOnce(CommandRequest request) {
    ProcessCommandRunner runner;
    auto running = runner.run(std::move(request));
    CommandOutcome outcome = co_await std::move(running);
    co_return outcome;
}

CommandRequest shell(std::string script, std::size_t cap = 1 << 20, std::chrono::nanoseconds timeout = 10s) {
    return CommandRequest("/bin/sh", {"-c", std::move(script)}, std::nullopt, timeout, cap);
}

class ProcessCommandRunnerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { PlatformProcess::ignoreSigpipe(); }

    CommandOutcome run(CommandRequest request) {
        return pool.run([request = std::move(request)] { return runOnce(request); });
    }
    CommandResult runOK(CommandRequest request) {
        auto outcome = run(std::move(request));
        EXPECT_TRUE(outcome.has_value());
        return outcome ? *outcome : CommandResult{};
    }

    testing::IoPool pool;
};

TEST_F(ProcessCommandRunnerTest, CapturesStatusAndBothStreams) {
    struct Case {
        std::string script;
        CommandResult expected;
    };
    const std::vector<Case> cases{
        {"printf out; printf err >&2; exit 3", {3, "out", "err", false}},
        {"exit 0", {0, "", "", false}},
        {"kill -KILL $$", {SIGKILL, "", "", false}},
        {"printf '\\000\\377'", {0, std::string("\0\xff", 2), "", false}},
        // The child holds its three streams and nothing else.
        {"ls -1 /proc/$$/fd", {0, "0\n1\n2\n", "", false}},
    };
    for (const auto& c : cases) EXPECT_EQ(runOK(shell(c.script)), c.expected) << c.script;
}

TEST_F(ProcessCommandRunnerTest, ArgumentsReachTheProgramUntouched) {
    CommandRequest request("/bin/sh", {"-c", "printf '%s|' \"$0\" \"$@\"", "name", "a b", "$HOME", "\"q\";`id`", ""},
                           std::nullopt, 10s, 1024);
    EXPECT_EQ(runOK(request).stdout_, "name|a b|$HOME|\"q\";`id`||");
}

TEST_F(ProcessCommandRunnerTest, CapsBothStreamsAndKeepsDraining) {
    struct Case {
        const char* label;
        std::size_t cap;
        std::string script;
        std::size_t out;
        std::size_t err;
        bool truncated;
    };
    const std::vector<Case> cases{
        {"exactly the cap", 10, "head -c 10 /dev/zero", 10, 0, false},
        {"one byte over", 10, "head -c 11 /dev/zero", 10, 0, true},
        {"cap zero with output", 0, "printf x", 0, 0, true},
        {"cap zero without output", 0, "true", 0, 0, false},
        {"standard error over its cap", 10, "head -c 20 /dev/zero >&2", 0, 10, true},
        {"standard error never above 65,536", 100'000, "head -c 70000 /dev/zero >&2", 0, 65'536, true},
        // Far beyond a pipe's size: the child only finishes if the pipe is emptied.
        {"large output dropped while read", 1000, "head -c 4000000 /dev/zero; echo done >&2", 1000, 5, true},
    };
    for (const auto& c : cases) {
        const auto result = runOK(shell(c.script, c.cap));
        EXPECT_EQ(result.status, 0) << c.label;
        EXPECT_EQ(result.stdout_.size(), c.out) << c.label;
        EXPECT_EQ(result.stderr_.size(), c.err) << c.label;
        EXPECT_EQ(result.truncated, c.truncated) << c.label;
    }
}

TEST_F(ProcessCommandRunnerTest, FeedsStandardInput) {
    const std::string large(2'000'000, 'i');
    struct Case {
        const char* label;
        std::optional<std::string> input;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"absent: the null device", std::nullopt, ""},
        {"empty: ends at once", std::string(), ""},
        {"binary bytes", std::string("hello\0world\n", 12), std::string("hello\0world\n", 12)},
        {"more than a pipe holds", large, large},
    };
    for (const auto& c : cases) {
        CommandRequest request("/bin/cat", {}, c.input, 10s, 4 << 20);
        const auto result = runOK(request);
        EXPECT_EQ(result.stdout_, c.expected) << c.label;
        EXPECT_FALSE(result.truncated) << c.label;
    }
    // A child that prints much before it reads cannot lock the run.
    auto request = shell("head -c 1000000 /dev/zero; cat", 4 << 20);
    request.stdin_ = std::string(1'000'000, 'a');
    const auto result = runOK(request);
    EXPECT_EQ(result.stdout_, std::string(1'000'000, '\0') + std::string(1'000'000, 'a'));
}

TEST_F(ProcessCommandRunnerTest, StartsInTheWorkingDirectory) {
    testing::TemporaryDirectory directory;
    const auto real = std::filesystem::canonical(directory.path()).string();
    CommandRequest inside("/bin/pwd", {}, std::nullopt, 10s, 4096);
    inside.currentDirectory = directory.path();
    EXPECT_EQ(runOK(inside).stdout_, real + "\n");

    CommandRequest here("/bin/pwd", {}, std::nullopt, 10s, 4096);
    EXPECT_EQ(runOK(here).stdout_, std::filesystem::current_path().string() + "\n");

    CommandRequest missing("/bin/pwd", {}, std::nullopt, 10s, 4096);
    missing.currentDirectory = directory.path() + "/missing";
    EXPECT_EQ(run(missing), std::unexpected(CommandRunnerError::launchFailed("pwd")));
}

TEST_F(ProcessCommandRunnerTest, BuildsTheEnvironmentAndWithholdsSecrets) {
    ::setenv("RUNNER_TEST_PLAIN", "host", 1);
    ::setenv("RUNNER_TEST_SHARED", "host", 1);
    ::setenv("NUVIK_RUNNER_TEST", "hidden", 1);
    ::setenv("RUNNER_TEST_TOKEN", "hidden", 1);
    auto lines = [&](std::map<std::string, std::string> environment, bool inherits) {
        CommandRequest request("/usr/bin/env", {}, std::nullopt, 10s, 1 << 20, std::move(environment), inherits);
        return runOK(request).stdout_;
    };
    const std::string inherited = lines({}, true);
    EXPECT_NE(inherited.find("RUNNER_TEST_PLAIN=host\n"), std::string::npos);
    EXPECT_NE(inherited.find("PATH="), std::string::npos);
    EXPECT_EQ(inherited.find("NUVIK_"), std::string::npos);
    EXPECT_EQ(inherited.find("RUNNER_TEST_TOKEN"), std::string::npos);

    const std::string merged = lines({{"RUNNER_TEST_SHARED", "request"}, {"RUNNER_TEST_TOKEN", "given"}}, true);
    EXPECT_NE(merged.find("RUNNER_TEST_SHARED=request\n"), std::string::npos);
    EXPECT_EQ(merged.find("RUNNER_TEST_SHARED=host"), std::string::npos);
    EXPECT_NE(merged.find("RUNNER_TEST_TOKEN=given\n"), std::string::npos);
    EXPECT_NE(merged.find("RUNNER_TEST_PLAIN=host\n"), std::string::npos);

    EXPECT_EQ(lines({}, false), "");
    EXPECT_EQ(lines({{"ONLY", "this"}}, false), "ONLY=this\n");
    for (const char* name : {"RUNNER_TEST_PLAIN", "RUNNER_TEST_SHARED", "NUVIK_RUNNER_TEST", "RUNNER_TEST_TOKEN"})
        ::unsetenv(name);
}

TEST_F(ProcessCommandRunnerTest, ProgramsThatCannotStartFailWithTheirName) {
    testing::TemporaryDirectory directory;
    const std::string plain = directory.path() + "/notes.txt";
    { std::ofstream(plain) << "#!/bin/sh\necho hi\n"; }
    ::chmod(plain.c_str(), 0600);
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/nonexistent/folder/prog", "prog"},
        {"sh", "sh"},  // never looked up on PATH nor in the working directory
        {"bin/sh", "sh"},
        {plain, "notes.txt"},
        {directory.path(), std::filesystem::path(directory.path()).filename().string()},
        {"", ""},
    };
    for (const auto& [path, name] : cases) {
        CommandRequest request(path, {}, std::nullopt, 10s, 1024);
        request.currentDirectory = "/";
        EXPECT_EQ(run(request), std::unexpected(CommandRunnerError::launchFailed(name))) << path;
    }
}

TEST_F(ProcessCommandRunnerTest, TimeOutStopsTheChild) {
    struct Case {
        const char* label;
        std::string script;
        std::chrono::milliseconds atLeast;
        std::chrono::milliseconds below;
    };
    const std::vector<Case> cases{
        {"stops on TERM", "exec /bin/sleep 30", 300ms, 1200ms},
        // Exits on TERM after the deadline but before the KILL: still a time-out, not its status.
        {"exits with its own status after TERM", "trap 'exit 7' TERM; while :; do /bin/sleep 0.05; done", 300ms,
         1200ms},
        // Ignores TERM: killed one second later.
        {"ignores TERM", "trap '' TERM; while :; do /bin/sleep 0.05; done", 1300ms, 3500ms},
    };
    for (const auto& c : cases) {
        const auto started = Clock::now();
        EXPECT_EQ(run(shell(c.script, 1024, 300ms)), std::unexpected(CommandRunnerError::timedOut("sh"))) << c.label;
        const auto elapsed = Clock::now() - started;
        EXPECT_GE(elapsed, c.atLeast) << c.label;
        EXPECT_LT(elapsed, c.below) << c.label;
    }
}

TEST_F(ProcessCommandRunnerTest, KilledChildIsGoneAndReaped) {
    testing::TemporaryDirectory directory;
    const std::string pidFile = directory.path() + "/pid";
    auto outcome = run(shell("trap '' TERM; echo $$ > " + pidFile + "; while :; do /bin/sleep 0.05; done", 1024, 200ms));
    EXPECT_EQ(outcome, std::unexpected(CommandRunnerError::timedOut("sh")));
    const int pid = std::atoi(testing::readFile(pidFile).c_str());
    ASSERT_GT(pid, 0);
    // Not running and not left as a zombie: the pid is gone.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(ProcessCommandRunnerTest, GrandchildHoldingAnOutputOpenDoesNotHoldTheResult) {
    struct Case {
        const char* label;
        std::string script;
        bool truncated;
    };
    const std::vector<Case> cases{
        {"standard output held", "/bin/sleep 5 & echo early", true},
        {"only standard error held", "/bin/sleep 5 >/dev/null & echo early", false},
    };
    for (const auto& c : cases) {
        const auto started = Clock::now();
        const auto result = runOK(shell(c.script));
        const auto elapsed = Clock::now() - started;
        EXPECT_EQ(result.status, 0) << c.label;
        EXPECT_EQ(result.stdout_, "early\n") << c.label;
        EXPECT_EQ(result.truncated, c.truncated) << c.label;
        // About half a second of drain, not the grandchild's five.
        EXPECT_GE(elapsed, 450ms) << c.label;
        EXPECT_LT(elapsed, 3s) << c.label;
    }
}

TEST_F(ProcessCommandRunnerTest, ConcurrentRunsKeepTheirOwnOutputs) {
    std::vector<std::future<CommandOutcome>> runs;
    for (int i = 0; i < 16; ++i) {
        auto request = shell("cat; printf ' %s' \"$0\"; printf e%s \"$0\" >&2; exit $(($0 % 5))");
        request.arguments.push_back(std::to_string(i));
        request.stdin_ = "in" + std::to_string(i);
        runs.push_back(asio::co_spawn(pool.executor(), runOnce(request), asio::use_future));
    }
    // A slow one alongside does not hold the others back.
    auto slow = asio::co_spawn(pool.executor(), runOnce(shell("/bin/sleep 2; echo slow")), asio::use_future);
    for (int i = 0; i < 16; ++i) {
        const auto outcome = runs[i].get();
        ASSERT_TRUE(outcome.has_value()) << i;
        EXPECT_EQ(*outcome, (CommandResult{i % 5, "in" + std::to_string(i) + " " + std::to_string(i),
                                           "e" + std::to_string(i), false}))
            << i;
    }
    EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(slow.get(), (CommandResult{0, "slow\n", "", false}));
}

}  // namespace
}  // namespace nuvik::host
