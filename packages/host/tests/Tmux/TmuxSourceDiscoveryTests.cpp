#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "Sources/SourceRegistration.hpp"
#include "Tmux/TmuxRig.hpp"

namespace nuvik::host {
namespace {
namespace fs = std::filesystem;
using testing::rowOf;
using testing::TmuxRig;

bool hasTmux() { return fs::exists("/usr/bin/tmux"); }

const SessionCapabilities typing = {SessionCapabilities::sendText, SessionCapabilities::sendKeys};

TEST(TmuxSourceDiscovery, MakesRowsForAgentPanesAndShellPanesAsConfigured) {
    if (!hasTmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRig rig;
    const std::string claude = rig.fakeAgent("claude");
    const std::string agentPane = rig.session("work", claude + " 1000; exec sleep 1000");
    const std::string shellPane = rig.session("plain", "exec sleep 1001");
    const std::string name = rig.root().filename().string();

    auto source = rig.source(true);
    auto noShells = rig.source(false);
    // Before any pass there is nothing to sample.
    EXPECT_TRUE(rig.pool.run([source]() { return source->processRoots(); }).empty());

    ASSERT_TRUE(testing::eventually([&] { return rig.discover(source).sessions.size() == 2; }));
    const auto rows = rig.discover(source).sessions;
    const std::string agentID = "tmux:s:" + agentPane;
    const std::string shellID = "tmux:s:" + shellPane;
    const auto* agentRow = rowOf(rows, agentID);
    const auto* shellRow = rowOf(rows, shellID);
    ASSERT_TRUE(agentRow && shellRow);
    EXPECT_EQ(agentRow->agent, "claude");
    EXPECT_EQ(agentRow->source, "tmux");
    EXPECT_TRUE(agentRow->capabilities.contains(typing));
    EXPECT_TRUE(agentRow->capabilities.contains(SessionCapabilities::readScreen));
    EXPECT_EQ(shellRow->cwd, rig.root().string());

    const auto records = source->records();
    ASSERT_TRUE(records.contains(agentID));
    EXPECT_EQ(records.at(agentID).socket, rig.socket());
    EXPECT_EQ(records.at(agentID).match.agent, AgentKind::claude);
    const auto roots = rig.pool.run([source]() { return source->processRoots(); });
    EXPECT_EQ(roots.at(agentID), std::vector<std::int32_t>{records.at(agentID).pane.pid});
    EXPECT_EQ(roots.size(), 2u);

    const auto agentsOnly = rig.discover(noShells).sessions;
    ASSERT_EQ(agentsOnly.size(), 1u);
    EXPECT_EQ(agentsOnly.front().id, agentID);

    // Every listing names its server and keeps TABs intact.
    bool listed = false;
    for (const auto& run : rig.runner->runs())
        if (run.starts_with("tmux -u -S " + rig.socket() + " list-panes -a -F #{pane_id}\t")) listed = true;
    EXPECT_TRUE(listed);
}

TEST(TmuxSourceDiscovery, AQuietPaneKeepsItsRowAcrossPasses) {
    if (!hasTmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRig rig;
    const std::string pane = rig.session("plain", "exec sleep 1002");
    auto source = rig.source(true);
    const auto first = rig.discover(source).sessions;
    rig.clock->store(30);
    const auto second = rig.discover(source).sessions;
    ASSERT_EQ(first.size(), 1u);
    // Nothing changed in the pane: the row is the same, time included.
    EXPECT_EQ(first, second);
}

TEST(TmuxSourceDiscovery, SocketsThatCannotBeListedMakeThePassIncomplete) {
    if (!hasTmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRig rig;
    const std::string pane = rig.session("main", "exec sleep 1003");
    auto c = rig.configuration();
    const std::string missing = (rig.root() / "nobody").string();
    c.sockets = [missing, socket = rig.socket()] { return std::vector<std::string>{missing, socket}; };
    auto source = rig.source(std::move(c));
    DiscoveryCoverage coverage;
    const auto rows = rig.discover(source, &coverage).sessions;
    EXPECT_FALSE(coverage.snapshot().complete);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().id, "tmux:s:" + pane);

    // Without tmux every listing exits 1.
    auto broken = rig.configuration();
    broken.tmuxPath = "/usr/bin/false";
    auto none = rig.source(std::move(broken));
    DiscoveryCoverage nothing;
    EXPECT_TRUE(rig.discover(none, &nothing).sessions.empty());
    EXPECT_FALSE(nothing.snapshot().complete);
}

TEST(TmuxSourceDiscovery, TheFirstServerOfASocketNameWinsAPaneID) {
    if (!hasTmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRig rig;
    testing::TemporaryDirectory otherFolder;
    const std::string other = (fs::canonical(otherFolder.path()) / "s").string();
    const std::string firstPane = rig.session("one", "exec sleep 1004");
    const std::string secondPane = rig.session("two", "exec sleep 1005", other);
    ASSERT_EQ(firstPane, secondPane);  // both servers start at %0

    auto c = rig.configuration();
    c.sockets = [first = rig.socket(), other] { return std::vector<std::string>{first, other}; };
    auto source = rig.source(std::move(c));
    const auto rows = rig.discover(source).sessions;
    rig.tmux({"kill-server"}, other);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(source->records().at("tmux:s:" + firstPane).socket, rig.socket());
}

TEST(TmuxSourceDiscovery, CarriesAnAgentReadOnlyWhileSnapshotsAreIncompleteForTheGraceWindow) {
    if (!hasTmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRig rig;
    const std::string claude = rig.fakeAgent("claude");
    const std::string pane = rig.session("work", claude + " 1000; exec sleep 1000");
    const std::string id = "tmux:s:" + pane;
    auto source = rig.source(false);
    ASSERT_TRUE(testing::eventually([&] { return rig.discover(source).sessions.size() == 1; }));

    rig.runner->failPs = true;
    rig.clock->store(100);
    auto rows = rig.discover(source).sessions;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().agent, "claude");
    EXPECT_FALSE(rows.front().capabilities.contains(SessionCapabilities::sendText));
    EXPECT_FALSE(rows.front().capabilities.contains(SessionCapabilities::sendKeys));
    EXPECT_TRUE(rows.front().capabilities.contains(SessionCapabilities::readScreen));
    EXPECT_EQ(source->records().at(id).degradedSince, rig.at(100));

    rig.clock->store(114);
    EXPECT_EQ(rig.discover(source).sessions.size(), 1u);
    EXPECT_EQ(source->records().at(id).degradedSince, rig.at(100));
    // 15 seconds on, the fresh match decides: no agent is seen, so no row.
    rig.clock->store(115);
    EXPECT_TRUE(rig.discover(source).sessions.empty());

    // A complete table ends the carrying at once.
    rig.runner->failPs = false;
    rows = rig.discover(source).sessions;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows.front().capabilities.contains(typing));
    EXPECT_EQ(source->records().at(id).degradedSince, std::nullopt);
}

TEST(TmuxSourceDiscovery, ARespawnedPaneIsNeverCarried) {
    if (!hasTmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRig rig;
    const std::string claude = rig.fakeAgent("claude");
    const std::string pane = rig.session("work", claude + " 1000; exec sleep 1000");
    auto source = rig.source(false);
    ASSERT_TRUE(testing::eventually([&] { return rig.discover(source).sessions.size() == 1; }));
    ASSERT_TRUE(rig.tmux({"respawn-pane", "-k", "-t", pane, claude + " 1001; exec sleep 1001"}));
    rig.runner->failPs = true;
    EXPECT_TRUE(rig.discover(source).sessions.empty());
}

TEST(TmuxSourceDiscovery, OffersOneStartTargetPerSocketUpToThirtyTwo) {
    TmuxRig rig;
    auto c = rig.configuration();
    c.sockets = [] {
        std::vector<std::string> list;
        for (int i = 0; i < 40; ++i) list.push_back("/tmp/tmux-1/s" + std::to_string(i));
        return list;
    };
    auto source = rig.source(std::move(c));
    const auto targets = rig.pool.run([source]() { return source->startTargets("/anywhere"); }).value();
    ASSERT_EQ(targets.size(), 32u);
    EXPECT_EQ(targets.front(), (StartTarget{"/tmp/tmux-1/s0", "tmux", "tmux \u00B7 s0"}));
    EXPECT_EQ(targets.back().id, "/tmp/tmux-1/s31");
}

TEST(TmuxSourceDiscovery, UsesOnlyThePrivateSocketFolderOfTheUser) {
    if (!hasTmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRig rig;
    const fs::path folder = rig.root() / "tmp";
    const fs::path sockets = folder / ("tmux-" + std::to_string(::getuid()));
    fs::create_directories(sockets);
    ::chmod(sockets.c_str(), 0700);
    const std::string server = (sockets / "default").string();
    rig.session("main", "exec sleep 1006", server);
    const Environment environment{{"TMUX_TMPDIR", folder.string()}};
    EXPECT_EQ(TmuxSource::Configuration::defaultSockets(environment, ::getuid()), std::vector<std::string>{server});
    // A folder others may write to could hold another user's server.
    ::chmod(sockets.c_str(), 0777);
    EXPECT_TRUE(TmuxSource::Configuration::defaultSockets(environment, ::getuid()).empty());
    ::chmod(sockets.c_str(), 0700);
    EXPECT_TRUE(TmuxSource::Configuration::defaultSockets(environment, ::getuid() + 1).empty());
    rig.tmux({"kill-server"}, server);
}

TEST(TmuxSourceDiscovery, TheHostsTmuxProbeBuildsTheSource) {
    const auto probes = SourceRegistration::probes("/nonexistent-home", {});
    for (const auto& probe : probes) {
        if (probe.id != "tmux") continue;
        ASSERT_TRUE(probe.make);
        auto source = probe.make();
        ASSERT_TRUE(std::dynamic_pointer_cast<TmuxSource>(source));
        EXPECT_EQ(source->id(), "tmux");
        return;
    }
    FAIL() << "no tmux probe";
}

}  // namespace
}  // namespace nuvik::host
