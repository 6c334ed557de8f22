#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Discovery/DiscoveryCoverage.hpp"
#include "Platform/PlatformProcess.hpp"
#include "Process/CommandRunner.hpp"
#include "Process/TerminalRoots.hpp"
#include "support/AsyncTest.hpp"

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace nuvik::host {
namespace {

using namespace std::chrono_literals;

TEST(TerminalRootsTest, TTYNameAcceptsOnlyPlainTerminalNames) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases{
        {"/dev/ttys003", "ttys003"},
        {" \tttys003 \t", "ttys003"},
        {"ttyp0", "ttyp0"},
        {"tty" + std::string(16, 'a'), "tty" + std::string(16, 'a')},
        {"tty" + std::string(17, 'a'), std::nullopt},
        {"pts/3", "pts/3"},
        {"/dev/pts/12", "pts/12"},
        {"pts/123456", "pts/123456"},
        {"pts/1234567", std::nullopt},
        {"pts/", std::nullopt},
        {"pts/1a", std::nullopt},
        {"pts/../tty1", std::nullopt},
        {"tty", std::nullopt},
        {"tty1/../x", std::nullopt},
        {"/dev//ttys003", std::nullopt},
        {"console", std::nullopt},
        {"/dev/null", std::nullopt},
        {"??", std::nullopt},
        {"?", std::nullopt},
        {"-", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [raw, expected] : cases) {
        const std::optional<std::string_view> input = raw ? std::optional<std::string_view>(*raw) : std::nullopt;
        EXPECT_EQ(TerminalRoots::ttyName(input), expected) << raw.value_or("(none)");
    }
}

TEST(TerminalRootsTest, ParsesTheProcessListing) {
    const std::string listing =
        "    1     0 ?        /sbin/init splash\n"
        "    2     0 ?        [kthreadd]\n"
        "  812   790 pts/0    -bash\n"
        "  900   812 pts/0    claude  --resume   x y\n"
        "  901     1 ??       /usr/libexec/thing\n"
        "  902     1 -        /bin/daemon\n"
        "  903     1 ttys003  zsh\r\n"
        "garbage line\n"
        "  904  abc pts/1    bad ppid\n"
        "99999999999 1 pts/1 too big\n"
        "  905     1 pts/2\n"
        "\n";
    const std::vector<TerminalProcess> expected{
        {1, 0, std::nullopt, "/sbin/init splash"},
        {2, 0, std::nullopt, "[kthreadd]"},
        {812, 790, "pts/0", "-bash"},
        {900, 812, "pts/0", "claude  --resume   x y"},
        {901, 1, std::nullopt, "/usr/libexec/thing"},
        {902, 1, std::nullopt, "/bin/daemon"},
        {903, 1, "ttys003", "zsh"},
        {905, 1, "pts/2", ""},
    };
    EXPECT_EQ(PlainTerminalParsers::processes(listing, 4096), expected);
    // Commands are cut by characters, never inside one.
    const auto cut = PlainTerminalParsers::processes("7 1 pts/1 \xC3\xA9\xC3\xA9\xC3\xA9\n", 2);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].command, "\xC3\xA9\xC3\xA9");
}

TEST(TerminalRootsTest, PicksTheSmallestRootOfEachTTY) {
    struct Case {
        const char* label;
        std::vector<TerminalProcess> processes;
        std::map<std::string, std::int32_t> roots;
    };
    const std::vector<Case> cases{
        {"shell under a terminal application",
         {{100, 1, std::nullopt, "Terminal"}, {200, 100, "ttys001", "-zsh"}, {300, 200, "ttys001", "claude"}},
         {{"ttys001", 200}}},
        {"two unrelated roots on one tty",
         {{50, 1, std::nullopt, "app"}, {420, 50, "pts/1", "b"}, {410, 50, "pts/1", "a"}},
         {{"pts/1", 410}}},
        {"parent on another tty",
         {{10, 1, "pts/1", "tmux client"}, {20, 10, "pts/2", "sh"}, {30, 20, "pts/2", "vim"}},
         {{"pts/1", 10}, {"pts/2", 20}}},
        {"unknown parent", {{20, 999, "pts/4", "sh"}}, {{"pts/4", 20}}},
        {"no tty ignored", {{1, 0, std::nullopt, "init"}, {2, 1, std::nullopt, "daemon"}}, {}},
        {"a child smaller than its parent's root is not a root",
         {{500, 1, std::nullopt, "app"}, {600, 500, "pts/3", "sh"}, {30, 600, "pts/3", "wrapped pid"}},
         {{"pts/3", 600}}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(TerminalRoots::byTTY(c.processes), c.roots) << c.label;
}

// Answers every run with one outcome and remembers the request.
class ScriptedRunner final : public CommandRunner {
public:
    explicit ScriptedRunner(CommandOutcome outcome) : outcome_(std::move(outcome)) {}
    boost::asio::awaitable<CommandOutcome> run(CommandRequest request) override {
        requests.push_back(std::move(request));
        co_return outcome_;
    }
    std::vector<CommandRequest> requests;

private:
    CommandOutcome outcome_;
};

TEST(TerminalRootsTest, ReportsWhetherTheListingIsComplete) {
    const std::string rows = "  10     1 pts/1    sh\n";
    const std::vector<TerminalProcess> parsed{{10, 1, "pts/1", "sh"}};
    struct Case {
        const char* label;
        CommandOutcome outcome;
        std::vector<TerminalProcess> processes;
        bool complete;
    };
    const std::vector<Case> cases{
        {"clean run", CommandResult{0, rows, "", false}, parsed, true},
        {"non-zero status keeps its rows", CommandResult{1, rows, "ps: warning", false}, parsed, false},
        {"output cut at the cap", CommandResult{0, rows, "", true}, parsed, false},
        {"time-out", std::unexpected(CommandRunnerError::timedOut("ps")), {}, false},
        {"launch failure", std::unexpected(CommandRunnerError::launchFailed("ps")), {}, false},
    };
    testing::IoPool pool;
    for (const auto& c : cases) {
        ScriptedRunner runner(c.outcome);
        DiscoveryCoverage coverage;
        const auto list = pool.run([&runner, &coverage] { return TerminalRoots::processesWithStatus(runner, &coverage); });
        EXPECT_EQ(list.processes, c.processes) << c.label;
        EXPECT_EQ(list.isComplete, c.complete) << c.label;
        EXPECT_EQ(coverage.snapshot().complete, c.complete) << c.label;
        ASSERT_EQ(runner.requests.size(), 1u);
        EXPECT_EQ(runner.requests[0],
                  CommandRequest("/bin/ps", {"-axo", "pid=,ppid=,tty=,command="}, std::nullopt, 5s, 4'194'304, {},
                                 true, std::nullopt))
            << c.label;
    }
}

// A shell made the session leader of a fresh pseudo-terminal, with a child on it.
class ShellOnPty {
public:
    ShellOnPty() {
        int slave = -1;
        if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
        name_ = ::ptsname(master_);
        ::close(slave);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Opened after setsid, the terminal becomes the shell's controlling tty.
        posix_spawn_file_actions_addopen(&actions, 0, name_.c_str(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&actions, 0, 1);
        posix_spawn_file_actions_adddup2(&actions, 0, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        std::string script = "/bin/sleep 30 & wait";
        std::vector<char*> argv{const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), script.data(), nullptr};
        if (::posix_spawn(&pid_, "/bin/sh", &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~ShellOnPty() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    pid_t pid() const { return pid_; }
    const std::string& deviceName() const { return name_; }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::string name_;
};

TEST(TerminalRootsTest, FindsTheShellOfARealPseudoTerminal) {
    PlatformProcess::ignoreSigpipe();
    ShellOnPty shell;
    ASSERT_GT(shell.pid(), 0);
    const auto tty = TerminalRoots::ttyName(shell.deviceName());
    ASSERT_TRUE(tty.has_value()) << shell.deviceName();
    EXPECT_TRUE(tty->starts_with("pts/"));

    testing::IoPool pool;
    ProcessCommandRunner runner;
    // Wait until the shell has started its child on the terminal.
    TerminalRoots::ProcessList list;
    for (int attempt = 0; attempt < 50; ++attempt) {
        list = pool.run([&runner] { return TerminalRoots::processesWithStatus(runner, nullptr); });
        const bool childSeen = std::ranges::any_of(list.processes, [&](const TerminalProcess& p) {
            return p.ppid == shell.pid() && p.tty == *tty && p.command.starts_with("/bin/sleep");
        });
        if (childSeen) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(list.isComplete);
    const auto own = std::ranges::find(list.processes, shell.pid(), &TerminalProcess::pid);
    ASSERT_NE(own, list.processes.end());
    EXPECT_EQ(own->tty, *tty);
    EXPECT_EQ(own->command, "/bin/sh -c /bin/sleep 30 & wait");
    // Processes without a terminal ("?") never form a tty of their own.
    const auto roots = TerminalRoots::byTTY(list.processes);
    EXPECT_FALSE(roots.contains("?"));
    ASSERT_TRUE(roots.contains(*tty));
    EXPECT_EQ(roots.at(*tty), shell.pid());
}

}  // namespace
}  // namespace nuvik::host
