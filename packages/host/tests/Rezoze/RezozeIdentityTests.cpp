#include <gtest/gtest.h>

#include "Rezoze/RezozeIdentity.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {

ProcessTable table(std::vector<ProcessTable::Entry> entries) {
    ProcessTable t;
    for (auto& e : entries) t.entries[e.pid] = e;
    return t;
}

TEST(RezozeIdentity, FindsTheKeepersShell) {
    auto withShell = table({{500, 1, "nuvik-keeper"}, {501, 500, "node server.js"}, {502, 500, "-zsh"}});
    EXPECT_EQ(RezozeIdentity::program(500, withShell), 502);
    auto byPath = table({{500, 1, "nuvik-keeper"}, {503, 500, "/usr/bin/bash --login -i"}, {501, 500, "sleep 9"}});
    EXPECT_EQ(RezozeIdentity::program(500, byPath), 503);
    auto noShell = table({{500, 1, "nuvik-keeper"}, {507, 500, "python3"}, {504, 500, "node"}});
    EXPECT_EQ(RezozeIdentity::program(500, noShell), 504);
    EXPECT_FALSE(RezozeIdentity::program(600, noShell));
}

TEST(RezozeIdentity, EmptyScanReadsNoProcessTable) {
    // No inspector at all: an empty keeper map must not need one.
    RezozeIdentity identity(nullptr, {}, nullptr);
    testing::IoPool pool;
    EXPECT_TRUE(pool.run([&]() { return identity.scan({}); }).empty());
}

TEST(RezozeIdentity, MergesWhatWasFoundIntoTheRow) {
    SessionSummary row = SessionSummary::make("web", "Build", "terminal", std::nullopt, "rezoze", std::nullopt,
                                              SessionState::working(), StatusSource::programStatus, Date{},
                                              std::nullopt, std::nullopt, std::nullopt,
                                              SessionCapabilities::readScreen, std::nullopt, std::nullopt);
    row.model = SessionModel{};
    EXPECT_EQ(withIdentity(row, std::nullopt), row);

    RezozeIdentity::Found found;
    found.agent = AgentKind::codex;
    found.cwd = "/work/app";
    found.repoRoot = "/work/app";
    AgentEnrichment enrichment = AgentEnrichment::make(AgentKind::codex, SessionState::idle(), StatusSource::hook,
                                                       "thread-1", std::nullopt, std::nullopt, std::nullopt,
                                                       std::nullopt, "/tmp/rollout.jsonl");
    found.enrichment = enrichment;
    auto merged = withIdentity(row, found);
    EXPECT_EQ(merged.agent, "codex");
    EXPECT_EQ(merged.cwd, "/work/app");
    EXPECT_EQ(merged.repoRoot, "/work/app");
    EXPECT_FALSE(merged.branch);
    EXPECT_EQ(merged.agentSessionID, "thread-1");
    EXPECT_TRUE(merged.capabilities.contains(SessionCapabilities::readTranscript));
    EXPECT_EQ(merged.state, SessionState::working());  // the keeper's own report wins
    EXPECT_EQ(merged.statusSource, StatusSource::programStatus);
    EXPECT_FALSE(merged.model);                       // an enrichment without model clears it
    EXPECT_EQ(merged.title, "Build");

    row.state = SessionState::unknown();
    auto unknown = withIdentity(row, found);
    EXPECT_EQ(unknown.state, SessionState::idle());
    EXPECT_EQ(unknown.statusSource, StatusSource::hook);
}

}  // namespace
}  // namespace nuvik::host
