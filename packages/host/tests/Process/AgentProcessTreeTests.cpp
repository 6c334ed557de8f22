// The finder over real process trees and the kernel's foreground answers on a
// real pseudo-terminal.
#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "Platform/FileDescriptor.hpp"
#include "Process/AgentProcessFinder.hpp"
#include "Process/CommandRunner.hpp"
#include "Process/ProcStat.hpp"
#include "Process/ProcessInspector.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

extern char** environ;

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace Finder = AgentProcessFinder;

// A command run in a session of its own; its whole group is killed at the end.
class SpawnedTree {
public:
    explicit SpawnedTree(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // A session of its own: no controlling terminal, whatever runs the tests.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        if (posix_spawn(&pid_, args[0], nullptr, &attributes, args.data(), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
    }
    ~SpawnedTree() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Snapshots until `ready` holds for the table (the tree is still forming).
ProcessTable snapshotWhen(testing::IoPool& pool, const std::function<bool(const ProcessTable&)>& ready) {
    const ProcessInspector inspector(std::make_shared<ProcessCommandRunner>());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    ProcessTable table;
    do {
        table = pool.run(inspector.snapshot());
        if (ready(table)) return table;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return table;
}

std::optional<std::int32_t> pidRunning(const ProcessTable& table, std::int32_t under, const std::string& command) {
    for (const auto& entry : table.descendants(under))
        if (entry.command == command) return entry.pid;
    return std::nullopt;
}

class AgentProcessTree : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = directory_.path();
        // Programs named as agents: a long sleep under another name.
        fs::create_symlink("/bin/sleep", dir_ / "claude");
        fs::create_symlink("/bin/sleep", dir_ / "codex");
        fs::create_symlink("/bin/sleep", dir_ / "vim");
        // A "node" that runs a script, as the JavaScript agents are started.
        fs::create_symlink("/bin/sh", dir_ / "node");
        fs::create_directories(dir_ / "@anthropic-ai" / "claude-code");
        testing::writeScript(dir_ / "@anthropic-ai" / "claude-code" / "cli.js", "sleep 30\n");
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    testing::TemporaryDirectory directory_;
    fs::path dir_;
    testing::IoPool pool_;
};

TEST_F(AgentProcessTree, DescendsThroughRealShellsToTheAgent) {
    // sh runs bash, which runs claude; the trailing commands keep each shell
    // from replacing itself with its last command.
    const std::string agent = path("claude") + " 30";
    SpawnedTree tree({"/bin/sh", "-c", "/bin/bash -c '" + agent + "; true'; true"});
    ASSERT_GT(tree.pid(), 0);
    const auto table = snapshotWhen(pool_, [&](const ProcessTable& t) { return pidRunning(t, tree.pid(), agent).has_value(); });
    const auto agentPid = pidRunning(table, tree.pid(), agent);
    ASSERT_TRUE(agentPid);
    const auto bash = table.entries.at(*agentPid).ppid;
    EXPECT_EQ(Finder::executable(table.entries.at(bash).command), "bash");

    const auto match = Finder::find(tree.pid(), table);
    EXPECT_EQ(match, (AgentProcessMatch{bash, *agentPid, AgentKind::claude}));
    EXPECT_EQ(match.agentPid(), *agentPid);
}

TEST_F(AgentProcessTree, RecognisesAScriptRunByNode) {
    const std::string agent = path("node") + " " + path("@anthropic-ai/claude-code/cli.js");
    SpawnedTree tree({"/bin/sh", "-c", agent + "; true"});
    ASSERT_GT(tree.pid(), 0);
    const auto table = snapshotWhen(pool_, [&](const ProcessTable& t) { return pidRunning(t, tree.pid(), agent).has_value(); });
    const auto nodePid = pidRunning(table, tree.pid(), agent);
    ASSERT_TRUE(nodePid);
    // The script's own child (sleep) is below the agent and not looked at.
    EXPECT_EQ(Finder::find(tree.pid(), table), (AgentProcessMatch{tree.pid(), *nodePid, AgentKind::claude}));
}

TEST_F(AgentProcessTree, CodexBesideAnotherJobWithoutATerminal) {
    // No controlling terminal here, so the kernel cannot tell the foreground:
    // every child is a candidate and the agent among them is chosen.
    const std::string editor = path("vim") + " 30";
    const std::string agent = path("codex") + " 31";
    SpawnedTree tree({"/bin/sh", "-c", editor + " & " + agent + "; wait"});
    ASSERT_GT(tree.pid(), 0);
    const auto table = snapshotWhen(pool_, [&](const ProcessTable& t) {
        return pidRunning(t, tree.pid(), agent).has_value() && pidRunning(t, tree.pid(), editor).has_value();
    });
    const auto codexPid = pidRunning(table, tree.pid(), agent);
    ASSERT_TRUE(codexPid);
    EXPECT_EQ(Finder::find(tree.pid(), table), (AgentProcessMatch{tree.pid(), *codexPid, AgentKind::codex}));
}

bool waitForState(pid_t pid, char state) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto stat = ProcStat::read(pid);
        if (stat && stat->state == state) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A session on a pseudo-terminal: its leader started two jobs, each in a group
// of its own, and made the first the terminal's foreground group.
class TerminalSession {
public:
    TerminalSession() {
        int master = -1, slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
        master_ = FileDescriptor(master);
        FileDescriptor slaveFd(slave);
        int fds[2];
        if (::pipe(fds) != 0) return;
        FileDescriptor readEnd(fds[0]), writeEnd(fds[1]);
        leader_ = ::fork();
        if (leader_ == 0) {
            // Only async-signal-safe calls from here on.
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            pid_t jobs[2];
            for (auto& job : jobs) {
                job = ::fork();
                if (job == 0) {
                    ::setpgid(0, 0);
                    for (;;) ::pause();
                }
                ::setpgid(job, job);
            }
            ::tcsetpgrp(slave, jobs[0]);
            const std::int32_t message[2] = {jobs[0], jobs[1]};
            (void)!::write(fds[1], message, sizeof message);
            for (;;) ::pause();
        }
        writeEnd.close();
        std::int32_t message[2] = {0, 0};
        if (::read(readEnd.get(), message, sizeof message) == sizeof message) {
            foreground_ = message[0];
            background_ = message[1];
        }
    }
    ~TerminalSession() {
        for (const pid_t pid : {foreground_, background_})
            if (pid > 0) ::kill(pid, SIGKILL);
        if (leader_ > 0) {
            ::kill(leader_, SIGKILL);
            int status = 0;
            ::waitpid(leader_, &status, 0);
        }
    }
    bool ready() const { return foreground_ > 0 && background_ > 0; }

    pid_t leader_ = -1;
    pid_t foreground_ = -1;
    pid_t background_ = -1;

private:
    FileDescriptor master_;
};

TEST(AgentProcessForeground, KernelAnswersOnARealTerminal) {
    TerminalSession session;
    ASSERT_TRUE(session.ready());
    const pid_t leader = session.leader_;

    EXPECT_EQ(Finder::isInForeground(session.foreground_, leader), true);
    EXPECT_EQ(Finder::isInForeground(session.background_, leader), false);
    // The leader's own group is no longer the terminal's foreground.
    EXPECT_EQ(Finder::isInForeground(leader, ::getpid()), false);
    // Not the expected parent, or no valid parent: no answer.
    EXPECT_EQ(Finder::isInForeground(session.foreground_, ::getpid()), std::nullopt);
    EXPECT_EQ(Finder::isInForeground(session.foreground_, -1), std::nullopt);
    EXPECT_EQ(Finder::isInForeground(std::numeric_limits<std::int32_t>::max(), leader), std::nullopt);

    // The finder with the kernel's test picks the foreground Codex.
    ProcessTable table("", 4096, true);
    table.entries[leader] = {leader, ::getpid(), "-zsh"};
    table.entries[session.foreground_] = {session.foreground_, leader, "codex"};
    table.entries[session.background_] = {session.background_, leader, "codex --resume"};
    EXPECT_EQ(Finder::find(leader, table), (AgentProcessMatch{leader, session.foreground_, AgentKind::codex}));

    // A stopped process is not in the foreground, whatever its group.
    ::kill(session.foreground_, SIGSTOP);
    ASSERT_TRUE(waitForState(session.foreground_, 'T'));
    EXPECT_EQ(Finder::isInForeground(session.foreground_, leader), false);
    // Neither Codex is in the foreground now: no job.
    EXPECT_EQ(Finder::find(leader, table), (AgentProcessMatch{leader, std::nullopt, std::nullopt}));
}

TEST(AgentProcessForeground, ProcessWithoutTerminalHasNoAnswer) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        for (;;) ::pause();
    }
    ASSERT_GT(child, 0);
    // Wait until it has left our session.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::optional<ProcStat> stat;
    while (std::chrono::steady_clock::now() < deadline) {
        stat = ProcStat::read(child);
        if (stat && stat->session == child) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(stat && stat->session == child);
    EXPECT_EQ(stat->ttyNr, 0);
    EXPECT_EQ(Finder::isInForeground(child, ::getpid()), std::nullopt);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

}  // namespace
}  // namespace nuvik::host
