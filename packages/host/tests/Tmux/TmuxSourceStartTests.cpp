#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Tmux/TmuxRig.hpp"

namespace nuvik::host {
namespace {
namespace fs = std::filesystem;
using testing::rowOf;
using testing::TmuxRig;

bool hasTmux() { return fs::exists("/usr/bin/tmux"); }

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

struct TmuxStart : ::testing::Test {
    TmuxRig rig;
    fs::path out = rig.root() / "out";
    std::string pane;

    void SetUp() override {
        if (!hasTmux()) GTEST_SKIP() << "tmux is not installed";
        fs::create_directory(out);
        pane = rig.session("main", "exec sleep 1000");
    }
    // A program that records its arguments and folder, then stays.
    std::string recorder(const fs::path& path) {
        testing::writeScript(path, std::string("for a in \"$@\"; do printf '<%s>' \"$a\"; done > '") + (out / "args").string() +
                                       std::string("'\npwd > '") + (out / "cwd").string() + "'\nexec sleep 1000\n");
        return path.string();
    }
    AgentLaunch launch(std::string cwd, std::string executable, std::vector<std::string> arguments,
                       StartSettings settings = {}) {
        AgentLaunch l;
        l.cwd = std::move(cwd);
        l.agent = StartAgent::claude;
        l.executable = std::move(executable);
        l.arguments = std::move(arguments);
        l.settings = std::move(settings);
        return l;
    }
    SourceResult<std::string> start(const std::shared_ptr<TmuxSource>& source, AgentLaunch l, std::string target) {
        return rig.pool.run([source, l, target]() { return source->start(l, target); });
    }
    std::vector<std::string> panes() {
        std::vector<std::string> ids;
        std::string listing = rig.tmux({"list-panes", "-a", "-F", "#{pane_id}"}).value_or("");
        std::size_t start = 0;
        while (start < listing.size()) {
            auto end = listing.find('\n', start);
            ids.push_back(listing.substr(start, end - start));
            start = end == std::string::npos ? listing.size() : end + 1;
        }
        return ids;
    }
};

TEST_F(TmuxStart, OpensAWindowRunningTheProgramWithItsArgumentsAndFolder) {
    auto source = rig.source();
    // A folder name that tmux would change if it read it as a format.
    const fs::path folder = rig.root() / "a#{session_name} #(true)b";
    fs::create_directory(folder);
    const std::vector<std::string> arguments = {"two words", "it's \"q\"", "$HOME", "--model"};
    auto started = start(source, launch(folder.string(), recorder(rig.root() / "prog"), arguments), rig.socket());
    ASSERT_TRUE(started.has_value()) << clientError(started.error()).message;
    const auto all = panes();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(*started, "tmux:s:" + all.back());
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(out / "cwd") && !testing::readFile(out / "cwd").empty(); }));
    EXPECT_EQ(trimmed(testing::readFile(out / "cwd")), folder.string());
    std::string expected;
    for (const auto& a : arguments) expected += "<" + a + ">";
    EXPECT_EQ(testing::readFile(out / "args"), expected);
    EXPECT_TRUE(source->configuredPanes().empty()) << "no model was chosen";
}

TEST_F(TmuxStart, ALoneProgramIsRunWithoutAShellParsingItsPath) {
    auto source = rig.source();
    const fs::path odd = rig.root() / "my tools;x";
    fs::create_directory(odd);
    auto started = start(source, launch(rig.root().string(), recorder(odd / "agent"), {}), rig.socket());
    ASSERT_TRUE(started.has_value()) << clientError(started.error()).message;
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(out / "cwd"); }));
    EXPECT_EQ(testing::readFile(out / "args"), "");
}

TEST_F(TmuxStart, RefusesGoneTerminalsAndFolders) {
    auto source = rig.source();
    EXPECT_EQ(start(source, launch(rig.root().string(), "/bin/sleep", {"1"}), rig.socket() + "x").error(),
              SourceFailure(WireError(WireErrorCode::notSupported,
                                      "That terminal is no longer available. Choose a terminal again.")));
    EXPECT_EQ(start(source, launch((rig.root() / "gone").string(), "/bin/sleep", {"1"}), rig.socket()).error(),
              SourceFailure(WireError(WireErrorCode::refused, "That folder no longer exists.")));
    EXPECT_EQ(panes().size(), 1u) << "no window was opened";
}

TEST_F(TmuxStart, ALaunchModelShowsUntilThePaneNoLongerRunsTheAgent) {
    auto source = rig.source();
    const std::string claude = rig.fakeAgent("claude");
    auto started = start(source, launch(rig.root().string(), claude, {"1000"}, StartSettings{"opus", "high", std::nullopt}),
                         rig.socket());
    ASSERT_TRUE(started.has_value()) << clientError(started.error()).message;
    auto configured = source->configuredPanes();
    ASSERT_EQ(configured.size(), 1u);
    const auto& entry = configured.at(*started);
    EXPECT_EQ(entry.socket, rig.socket());
    EXPECT_EQ(entry.agent, "claude");
    EXPECT_EQ(entry.model, (SessionModel{"opus", "high", std::nullopt, std::nullopt}));
    EXPECT_EQ(entry.agentPID, std::nullopt);
    const std::string paneId = started->substr(std::string("tmux:s:").size());
    EXPECT_EQ(std::to_string(entry.pid),
              trimmed(rig.tmux({"display-message", "-p", "-t", paneId, "#{pane_pid}"}).value_or("")));

    ASSERT_TRUE(testing::eventually([&] {
        const auto rows = rig.discover(source).sessions;
        const auto* row = rowOf(rows, *started);
        return row && row->model == SessionModel{"opus", "high", std::nullopt, std::nullopt};
    }));
    EXPECT_EQ(source->configuredPanes().at(*started).agentPID, entry.pid) << "the agent is the pane's own process";

    rig.tmux({"kill-pane", "-t", paneId});
    ASSERT_TRUE(testing::eventually([&] {
        rig.discover(source);
        return source->configuredPanes().empty();
    }));
}

}  // namespace
}  // namespace nuvik::host
