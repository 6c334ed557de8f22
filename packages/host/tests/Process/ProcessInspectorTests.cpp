#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/wait.h>

#include <filesystem>
#include <mutex>

#include "Discovery/DiscoveryCoverage.hpp"
#include "Process/CommandRunner.hpp"
#include "Process/KernelProcess.hpp"
#include "Process/ProcessInspector.hpp"
#include "support/AsyncTest.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
using std::chrono::seconds;

Date utcDate(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    using namespace std::chrono;
    return time_point_cast<microseconds>(sys_days(year{y} / month{m} / day{d}) + hours(hh) + minutes(mm) +
                                         std::chrono::seconds(ss));
}

TEST(ProcessInspector, DecodesLsofNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"/Users/a/project", "/Users/a/project"},
        {"/tmp/a\\x20b", "/tmp/a b"},
        {"/tmp/a\\x2Fb\\x2fc", "/tmp/a/b/c"},
        {"a\\\\b", "a\\b"},
        // An escaped backslash before x is not an escape of its own.
        {"a\\\\x41", "a\\x41"},
        {"/x\\x2", "/x\\x2"},
        {"/x\\x", "/x\\x"},
        {"/x\\", "/x\\"},
        {"/x\\xg1", "/x\\xg1"},
        {"/x\\q", "/x\\q"},
        {"/caf\\xc3\\xa9", "/caf\u00e9"},
        // Bytes that are not UTF-8: the name stays as written.
        {"/bad\\xff\\x20dir", "/bad\\xff\\x20dir"},
        {"/half\\xc3", "/half\\xc3"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(ProcessInspector::decodeLsofName(name), expected) << name;
}

TEST(ProcessInspector, ParsesLsofFieldOutput) {
    using Map = std::map<std::int32_t, std::string>;
    const std::pair<std::string, Map> cases[] = {
        {"p123\nfcwd\nn/Users/a/project\n", Map{{123, "/Users/a/project"}}},
        {"p123\nfcwd\nn/first\nn/second\n", Map{{123, "/first"}}},
        {"p1\nfcwd\nn/one\np2\nfcwd\nn/two\n", Map{{1, "/one"}, {2, "/two"}}},
        {"n/orphan\np5\nfcwd\nn/five", Map{{5, "/five"}}},
        {"p5\nn/five\npabc\nn/lost\np\nn/lost2\n", Map{{5, "/five"}}},
        {"p7\n\n\nfcwd\nn/a\\x20b\n", Map{{7, "/a b"}}},
        {"p9\nfcwd\nn\n", Map{{9, ""}}},
        {"", Map{}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ProcessInspector::parseLsof(text), expected) << text;
}

TEST(ProcessInspector, ParsesStartTimes) {
    using Map = std::map<std::int32_t, Date>;
    const auto at = utcDate(2026, 1, 5, 9, 3, 7);
    const std::pair<std::string, Map> cases[] = {
        {"501 Mon Jan 5 09:03:07 2026\n", Map{{501, at}}},
        {"  501   Mon  Jan   5 09:03:07  2026  \n", Map{{501, at}}},
        {"501 Mon Jan 05 9:03:07 2026 trailing words\n", Map{{501, at}}},
        {"501 Mon Jän 5 09:03:07 2026\n", Map{}},
        {"501 lun janv 5 09:03:07 2026\n", Map{}},
        {"501 Mon Jan 5 09:03:07\n", Map{}},
        {"x501 Mon Jan 5 09:03:07 2026\n", Map{}},
        {"501 Mon Feb 30 09:03:07 2026\n", Map{}},
        {"501 Mon Jan 5 24:03:07 2026\n", Map{}},
        {"501 Mon Jan 5 09-03-07 2026\n", Map{}},
        {"501 Xyz Jan 5 09:03:07 2026\n", Map{}},
        {"1 Thu Dec 17 08:19:09 2026\n2 Thu Dec 17 11:55:00 2026\n",
         Map{{1, utcDate(2026, 12, 17, 8, 19, 9)}, {2, utcDate(2026, 12, 17, 11, 55, 0)}}},
        {"7 Mon Jan 5 09:03:07 2026\n7 Tue Jan 6 10:00:00 2026\n", Map{{7, utcDate(2026, 1, 6, 10, 0, 0)}}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ProcessInspector::parseStartTimes(text, TimeZone::utc()), expected) << text;

    // The same wall-clock time two hours east of UTC is two hours earlier.
    const auto east = ProcessInspector::parseStartTimes("501 Mon Jan 5 09:03:07 2026", TimeZone::offset(seconds(7200)));
    EXPECT_EQ(east.at(501), at - std::chrono::hours(2));
}

// Answers every run with one scripted outcome and records the requests.
class ScriptedRunner final : public CommandRunner {
public:
    explicit ScriptedRunner(CommandOutcome outcome) : outcome_(std::move(outcome)) {}
    asio::awaitable<CommandOutcome> run(CommandRequest request) override {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(request));
        }
        co_return outcome_;
    }
    std::vector<CommandRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    mutable std::mutex mutex_;
    CommandOutcome outcome_;
    std::vector<CommandRequest> requests_;
};

CommandResult resultOf(std::int32_t status, std::string out, bool truncated) {
    CommandResult result;
    result.status = status;
    result.stdout_ = std::move(out);
    result.truncated = truncated;
    return result;
}

ProcessInspector::Tools lsofTools() {
    ProcessInspector::Tools tools;
    tools.cwdSource = ProcessInspector::CwdSource::lsof;
    return tools;
}

TEST(ProcessInspector, RunsTheFixedCommands) {
    testing::IoPool pool;
    auto runner = std::make_shared<ScriptedRunner>(CommandResult::ok(""));
    const ProcessInspector inspector(runner, lsofTools());
    (void)pool.run(inspector.snapshot());
    (void)pool.run(inspector.cwdsWithStatus({5, 3, 5}));
    (void)pool.run(inspector.startTimesWithStatus({42, -1}));
    const auto requests = runner->requests();
    ASSERT_EQ(requests.size(), 3u);
    const CommandRequest expected[] = {
        CommandRequest("/bin/ps", {"-axo", "pid=,ppid=,command="}, std::nullopt, seconds(5), 4'194'304, {}, true),
        CommandRequest("/usr/bin/lsof", {"-a", "-d", "cwd", "-p", "5,3,5", "-Fpn"}, std::nullopt, seconds(5),
                       1'048'576, {}, true),
        CommandRequest("/bin/ps", {"-o", "pid=,lstart=", "-p", "42,-1"}, std::nullopt, seconds(5), 4'194'304,
                       {{"LC_ALL", "C"}}, true),
    };
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(requests[i], expected[i]) << i;
}

TEST(ProcessInspector, EmptyIdListsRunNothing) {
    testing::IoPool pool;
    auto runner = std::make_shared<ScriptedRunner>(CommandResult::ok("p1\nn/x\n"));
    for (const auto& tools : {lsofTools(), ProcessInspector::Tools{}}) {
        const ProcessInspector inspector(runner, tools);
        DiscoveryCoverage coverage;
        const auto cwds = pool.run(inspector.cwdsWithStatus({}, &coverage));
        const auto starts = pool.run(inspector.startTimesWithStatus({}, &coverage));
        EXPECT_EQ(cwds, (ProcessFacts<std::string>{{}, true}));
        EXPECT_EQ(starts, (ProcessFacts<Date>{{}, true}));
        EXPECT_TRUE(coverage.snapshot().complete);
    }
    EXPECT_TRUE(runner->requests().empty());
}

TEST(ProcessInspector, CompletenessFollowsTheRunsOutcome) {
    const std::string psListing = "  10     1 -zsh\n  11    10 claude\n";
    const std::string lsofListing = "p10\nfcwd\nn/home/a\n";
    const std::string lstartListing = "10 Mon Jan 5 09:03:07 2026\n";
    struct Case {
        const char* name;
        CommandOutcome outcome;
        std::size_t tableEntries;
        bool complete;
        bool keepsBatchValues;
    };
    const auto all = [&](std::int32_t status, bool truncated) {
        // One output serves all three parsers: each ignores the others' lines.
        return CommandOutcome(resultOf(status, psListing + lsofListing + lstartListing, truncated));
    };
    const Case cases[] = {
        {"success", all(0, false), 2, true, true},
        {"non-zero exit", all(1, false), 2, false, true},
        {"cut output", all(0, true), 2, false, false},
        {"cut output and failure", all(2, true), 2, false, false},
        {"launch failed", std::unexpected(CommandRunnerError::launchFailed("ps")), 0, false, false},
        {"timed out", std::unexpected(CommandRunnerError::timedOut("ps")), 0, false, false},
    };
    testing::IoPool pool;
    for (const auto& c : cases) {
        auto runner = std::make_shared<ScriptedRunner>(c.outcome);
        const ProcessInspector inspector(runner, lsofTools());
        DiscoveryCoverage tableCoverage, cwdCoverage, startCoverage;
        const auto table = pool.run(inspector.snapshot(&tableCoverage));
        const auto cwds = pool.run(inspector.cwdsWithStatus({10, 11}, &cwdCoverage));
        const auto starts = pool.run(inspector.startTimesWithStatus({10}, &startCoverage));

        EXPECT_EQ(table.isComplete, c.complete) << c.name;
        EXPECT_EQ(table.entries.size(), c.tableEntries) << c.name;
        if (c.tableEntries) {
            EXPECT_EQ(table.entries.at(11), (ProcessTable::Entry{11, 10, "claude"})) << c.name;
        }

        EXPECT_EQ(cwds.isComplete, c.complete) << c.name;
        const std::map<std::int32_t, std::string> kept{{10, "/home/a"}}, none;
        EXPECT_EQ(cwds.values, c.keepsBatchValues ? kept : none) << c.name;
        EXPECT_EQ(starts.isComplete, c.complete) << c.name;
        EXPECT_EQ(starts.values.size(), c.keepsBatchValues ? 1u : 0u) << c.name;

        for (const auto* coverage : {&tableCoverage, &cwdCoverage, &startCoverage})
            EXPECT_EQ(coverage->snapshot().complete, c.complete) << c.name;
    }
}

TEST(ProcessInspector, ValuesOnlyVariantsDropTheFlag) {
    testing::IoPool pool;
    auto runner = std::make_shared<ScriptedRunner>(resultOf(1, "p4\nn/four\n", false));
    const ProcessInspector inspector(runner, lsofTools());
    const auto cwds = pool.run(inspector.cwds({4}));
    EXPECT_EQ(cwds, (std::map<std::int32_t, std::string>{{4, "/four"}}));
}

// The system's own tools, through the real runner.
std::shared_ptr<CommandRunner> realRunner() { return std::make_shared<ProcessCommandRunner>(); }

TEST(ProcessInspector, SnapshotOfThisMachineHoldsThisProcess) {
    testing::IoPool pool;
    const ProcessInspector inspector(realRunner());
    DiscoveryCoverage coverage;
    const auto table = pool.run(inspector.snapshot(&coverage));
    EXPECT_TRUE(table.isComplete);
    EXPECT_TRUE(coverage.snapshot().complete);
    ASSERT_TRUE(table.entries.contains(::getpid()));
    const auto& self = table.entries.at(::getpid());
    EXPECT_EQ(self.ppid, ::getppid());
    // The listing shows the program as it was started.
    const std::string arguments = testing::readFile("/proc/self/cmdline");
    const std::string program = arguments.substr(0, arguments.find('\0'));
    ASSERT_FALSE(program.empty());
    EXPECT_TRUE(self.command.starts_with(program)) << self.command;
}

TEST(ProcessInspector, WorkingDirectoriesOfLiveAndGoneProcesses) {
    testing::IoPool pool;
    const std::int32_t self = ::getpid();
    // A process that has certainly gone: a child already reaped.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string here = std::filesystem::current_path().string();

    std::vector<ProcessInspector::Tools> ways{ProcessInspector::Tools{}};
    if (::access("/usr/bin/lsof", X_OK) == 0) ways.push_back(lsofTools());
    for (const auto& tools : ways) {
        const ProcessInspector inspector(realRunner(), tools);
        const auto facts = pool.run(inspector.cwdsWithStatus({self, child, self}));
        const bool viaLsof = tools.cwdSource == ProcessInspector::CwdSource::lsof;
        EXPECT_EQ(facts.values, (std::map<std::int32_t, std::string>{{self, here}})) << viaLsof;
        // lsof exits with 1 when one of the ids is not found.
        if (!viaLsof) {
            EXPECT_TRUE(facts.isComplete);
        }
    }
}

TEST(ProcessInspector, StartTimeFromPsMatchesTheKernel) {
    testing::IoPool pool;
    const ProcessInspector inspector(realRunner());
    DiscoveryCoverage coverage;
    const auto facts = pool.run(inspector.startTimesWithStatus({::getpid()}, &coverage));
    EXPECT_TRUE(facts.isComplete);
    ASSERT_TRUE(facts.values.contains(::getpid()));
    const auto kernel = KernelProcess::facts(::getpid());
    ASSERT_TRUE(kernel);
    const auto fromPs = std::chrono::duration_cast<seconds>(facts.values.at(::getpid()).time_since_epoch()).count();
    // Both count from the same boot time; ps rounds to whole seconds.
    EXPECT_LE(std::abs(fromPs - static_cast<std::int64_t>(kernel->startSeconds)), 1);
}

}  // namespace
}  // namespace nuvik::host
