#include <chrono>
#include <future>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "Broadcast/BroadcastProcess.hpp"
#include "Broadcast/BroadcastStatus.hpp"
#include "Broadcast/TerminalBroadcastWriter.hpp"
#include "KeepAwake/KeepAwakeFakes.hpp"
#include "ScreenDialogs/ScreenFixtures.hpp"
#include "Tmux/TmuxRig.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using V = std::vector<std::string>;

TEST(BroadcastProcess, OnlyInteractiveAgentsWhoseExecutableAgreesQualify) {
    struct Case {
        V arguments;
        std::string executable;
        std::optional<AgentKind> agent;
    };
    const std::vector<Case> cases = {
        {{"claude"}, "/home/u/.local/bin/claude", AgentKind::claude},
        {{"claude", "--resume"}, "/home/u/.local/share/claude/versions/2.1.14", AgentKind::claude},
        {{"claude", "-p", "hi"}, "/home/u/.local/bin/claude", std::nullopt},
        {{"claude", "--print"}, "/home/u/.local/bin/claude", std::nullopt},
        {{"claude"}, "/usr/bin/sleep", std::nullopt},
        {{"codex"}, "/usr/lib/node_modules/codex/bin/node", AgentKind::codex},
        {{"codex", "exec", "fix it"}, "/usr/bin/codex", std::nullopt},
        {{"codex", "app-server"}, "/usr/bin/codex", std::nullopt},
        {{"opencode"}, "/usr/bin/opencode", AgentKind::opencode},
        {{"bash"}, "/usr/bin/bash", std::nullopt},
        {{}, "/usr/bin/claude", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        EXPECT_EQ(BroadcastProcess::interactiveAgent(c.arguments, c.executable), c.agent);
    }
}

TEST(BroadcastProcess, IdentifiesTheForegroundAgentOfARealPane) {
    if (!fs::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
    testing::TmuxRig rig;
    const std::string agent = rig.fakeAgent("claude");
    // The shell stays, so the agent is its child in the terminal's foreground.
    const std::string pane = rig.session("work", "'" + agent + "' 1000; sleep 1000");
    int32_t panePid = 0, agentPid = 0;
    ASSERT_TRUE(testing::eventually([&] {
        auto out = rig.tmux({"display-message", "-p", "-t", pane, "#{pane_pid}"});
        if (!out) return false;
        panePid = std::stoi(*out);
        std::ifstream children("/proc/" + std::to_string(panePid) + "/task/" + std::to_string(panePid) + "/children");
        return static_cast<bool>(children >> agentPid);
    }));
    std::optional<BroadcastProcess> found;
    ASSERT_TRUE(testing::eventually([&] { return (found = BroadcastProcess::foreground(agentPid, panePid)).has_value(); }));
    EXPECT_EQ(found->pid, agentPid);
    EXPECT_EQ(found->image, agent);
    EXPECT_EQ(found->terminalPID, panePid);
    EXPECT_NE(found->device, 0u);
    EXPECT_EQ(found->agent, AgentKind::claude);
    // Read again, the same process gives the same value.
    EXPECT_EQ(BroadcastProcess::foreground(agentPid, panePid), found);
    // Another terminal's process, or no terminal at all, proves nothing.
    EXPECT_FALSE(BroadcastProcess::foreground(agentPid, static_cast<std::int32_t>(::getpid())));
    EXPECT_FALSE(BroadcastProcess::foreground(panePid, panePid));  // the shell is no agent
}

TEST(BroadcastStatus, MatchesTheAgentsExactName) {
    const auto status = [](std::optional<std::string> app) { return BroadcastStatus{Date{}, UUID::random(), app, {}}; };
    EXPECT_TRUE(status("claude").matches(AgentKind::claude));
    EXPECT_TRUE(status("claude-code").matches(AgentKind::claude));
    EXPECT_FALSE(status("claude-code").matches(AgentKind::codex));
    EXPECT_FALSE(status("Claude").matches(AgentKind::claude));
    EXPECT_FALSE(status(" codex").matches(AgentKind::codex));
    EXPECT_TRUE(status("codex").matches(AgentKind::codex));
    EXPECT_FALSE(status(std::nullopt).matches(AgentKind::claude));
}

TEST(TerminalBroadcastWriter, TheScreenMustShowNeitherADialogNorAWorkingLine) {
    EXPECT_TRUE(TerminalBroadcastWriter::permitsInput("⏺ Done.\n\n> \n"));
    EXPECT_FALSE(TerminalBroadcastWriter::permitsInput("output\n✶ Reading… (2s)\n> \n"));
    EXPECT_FALSE(TerminalBroadcastWriter::permitsInput(screens::claudeBashPrompt));
    // Colour around every line does not hide the dialog.
    std::string coloured;
    std::size_t start = 0;
    while (start < screens::claudeBashPrompt.size()) {
        auto end = screens::claudeBashPrompt.find('\n', start);
        coloured += "\x1b[38;5;174m" + screens::claudeBashPrompt.substr(start, end - start) + "\x1b[0m\n";
        start = end + 1;
    }
    EXPECT_FALSE(TerminalBroadcastWriter::permitsInput(coloured));
}

struct WriterRig {
    testing::IoPool pool;
    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
    testing::EventLog steps;
    std::optional<SourceFailure> pasteFailure, submitFailure;
    std::vector<bool> readiness;  // answers of the readiness checks, in order

    TerminalBroadcastWriter writer() {
        TerminalBroadcastWriter w;
        w.pasteIfEmpty = [this](std::string text) -> asio::awaitable<SourceResult<void>> {
            steps.add("paste " + text);
            if (pasteFailure) co_return std::unexpected(*pasteFailure);
            co_return SourceResult<void>{};
        };
        w.submitIfExact = [this](std::string text) -> asio::awaitable<SourceResult<void>> {
            steps.add("submit " + text);
            if (submitFailure) co_return std::unexpected(*submitFailure);
            co_return SourceResult<void>{};
        };
        w.delay = std::chrono::duration_cast<DurationClock::Duration>(300ms);
        w.clock = clock;
        return w;
    }
    SourceResult<void> send() {
        auto w = writer();
        TerminalBroadcastWriter::Ready ready = [this]() -> asio::awaitable<bool> {
            steps.add("ready");
            const bool answer = readiness.empty() ? true : readiness.front();
            if (!readiness.empty()) readiness.erase(readiness.begin());
            co_return answer;
        };
        auto running = asio::co_spawn(pool.executor(), w.send("hello all", ready), asio::use_future);
        while (running.wait_for(1ms) != std::future_status::ready) clock->advance(100ms);
        return running.get();
    }
};

TEST(TerminalBroadcastWriter, PastesChecksAgainAfterTheDelayAndSubmits) {
    const WireError changed(WireErrorCode::refused, "The recipient or its state changed.", true);
    const WireError attention(WireErrorCode::refused,
                              "Needs attention. Check the draft in the original terminal before sending again.");
    const WireError notEmpty(WireErrorCode::refused, "The input line is not empty.", true);
    struct Case {
        std::string name;
        std::vector<bool> readiness;
        std::optional<SourceFailure> paste, submit;
        std::optional<WireError> expected;
        V steps;
    };
    const std::vector<Case> cases = {
        {"typed and submitted", {true, true}, {}, {}, std::nullopt, {"ready", "paste hello all", "ready", "submit hello all"}},
        {"changed before typing", {false}, {}, {}, changed, {"ready"}},
        {"paste refused with nothing typed", {true}, SourceFailure(notEmpty), {}, notEmpty, {"ready", "paste hello all"}},
        {"paste failed part way", {true}, SourceFailure(SourceError::commandFailed("x")), {}, attention,
         {"ready", "paste hello all"}},
        {"changed after pasting", {true, false}, {}, {}, attention, {"ready", "paste hello all", "ready"}},
        {"submit refused", {true, true}, {}, SourceFailure(notEmpty), attention,
         {"ready", "paste hello all", "ready", "submit hello all"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriterRig rig;
        rig.readiness = c.readiness;
        rig.pasteFailure = c.paste;
        rig.submitFailure = c.submit;
        const auto before = rig.clock->now();
        auto result = rig.send();
        if (c.expected) {
            ASSERT_FALSE(result);
            EXPECT_EQ(std::get<WireError>(result.error()), *c.expected);
        } else {
            EXPECT_TRUE(result);
            // The second check came only after the delay.
            EXPECT_GE(rig.clock->now() - before, std::chrono::duration_cast<DurationClock::Duration>(300ms));
        }
        EXPECT_EQ(rig.steps.events(), c.steps);
    }
}

}  // namespace
}  // namespace nuvik::host
