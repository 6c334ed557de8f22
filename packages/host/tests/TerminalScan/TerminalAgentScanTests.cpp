#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Discovery/DiscoveryCoverage.hpp"
#include "Process/CommandRunner.hpp"
#include "TerminalScan/TerminalAgentScan.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {
namespace asio = boost::asio;

// Answers lsof and ps by program name; records every run.
class ListingRunner final : public CommandRunner {
public:
    std::map<std::string, CommandOutcome> answers;
    asio::awaitable<CommandOutcome> run(CommandRequest request) override {
        const std::string name = commandName(request.executable);
        {
            std::lock_guard lock(mutex_);
            runs_.push_back(name);
        }
        auto found = answers.find(name);
        if (found == answers.end()) co_return CommandResult::ok("");
        co_return found->second;
    }
    std::vector<std::string> runs() const {
        std::lock_guard lock(mutex_);
        return runs_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> runs_;
};

// A synthetic process tree: shells 100 and 200, their jobs, and a root 300 without shell.
ProcessTable table(const std::vector<ProcessTable::Entry>& entries) {
    ProcessTable t;
    for (const auto& e : entries) t.entries[e.pid] = e;
    return t;
}

struct ScanRig {
    testing::IoPool pool;
    std::shared_ptr<ListingRunner> runner = std::make_shared<ListingRunner>();
    std::shared_ptr<testing::EventLog> calls = std::make_shared<testing::EventLog>();
    TerminalAgentScan scan{ProcessInspector(runner, listingTools()), {}};

    // Directories come from lsof here, so the test decides them.
    static ProcessInspector::Tools listingTools() {
        ProcessInspector::Tools tools;
        tools.cwdSource = ProcessInspector::CwdSource::lsof;
        tools.lsof = "/usr/bin/lsof";
        tools.ps = "/bin/ps";
        return tools;
    }

    ScanRig() {
        scan.foreground = [](std::int32_t, std::int32_t) { return std::optional<bool>(true); };
        auto log = calls;
        scan.adapters.claudeEnrich = [log](std::vector<std::int32_t> pids) -> asio::awaitable<AgentAdapters::Enrichments> {
            std::string line = "claude";
            for (auto p : pids) line += " " + std::to_string(p);
            log->add(line);
            AgentAdapters::Enrichments bound;
            for (auto p : pids)
                bound[p] = AgentEnrichment::make(AgentKind::claude, SessionState::idle(), StatusSource::hook,
                                                 "0f6c2a9e-1111-4222-8333-444455556666");
            co_return bound;
        };
        scan.adapters.codexEnrich = [log](std::vector<CodexProcess> processes) -> asio::awaitable<AgentAdapters::Enrichments> {
            std::string line = "codex";
            AgentAdapters::Enrichments bound;
            for (const auto& p : processes) {
                line += " " + std::to_string(p.pid) + "@" + p.cwd + (p.resumedThreadID ? "#" + *p.resumedThreadID : "");
                bound[p.pid] = AgentEnrichment::make(AgentKind::codex, SessionState::working(), StatusSource::heuristic,
                                                     "1f6c2a9e-1111-4222-8333-444455556666");
            }
            log->add(line);
            co_return bound;
        };
    }
    TerminalAgentScan::Result run(ProcessTable t, std::vector<std::int32_t> roots, CodexDiscoveryMode mode,
                                  DiscoveryCoverage* coverage) {
        return pool.run([this, t, roots, mode, coverage]() { return scan.scan(t, roots, mode, coverage); });
    }
};

TEST(TerminalAgentScan, NoRootsAsksForNothingButAnEmptyClaudeList) {
    ScanRig r;
    DiscoveryCoverage coverage;
    auto result = r.run(ProcessTable(), {}, CodexDiscoveryModes::standard{}, &coverage);
    EXPECT_TRUE(result.matches.empty());
    EXPECT_EQ(r.calls->events(), (std::vector<std::string>{"claude"}));
    EXPECT_TRUE(r.runner->runs().empty());
    EXPECT_TRUE(result.startTimesComplete && result.codexWritersComplete && result.geminiOpenIDsComplete);
    EXPECT_TRUE(coverage.snapshot().complete);
}

TEST(TerminalAgentScan, FindsEachPanesAgentDirectoryAndEnrichment) {
    ScanRig r;
    r.runner->answers["lsof"] = CommandResult::ok("p100\nfcwd\nn/home/u/shell\np101\nfcwd\nn/home/u/claude\n"
                                                  "p201\nfcwd\nn/home/u/codex\np300\nfcwd\nn/home/u/top\n");
    r.runner->answers["ps"] = CommandResult::ok("201 Mon Jan  5 09:03:07 2026\n");
    DiscoveryCoverage coverage;
    const auto t = table({{100, 1, "-bash"},
                          {101, 100, "/home/u/.local/bin/claude --resume"},
                          {200, 1, "zsh"},
                          {201, 200, "node /usr/lib/node_modules/@openai/codex/bin/codex.js resume 0199aaaa-bbbb"},
                          {300, 1, "vim notes.txt"},
                          {400, 1, "bash"},
                          {401, 400, "codex exec fix it"}});
    auto result = r.run(t, {100, 200, 300, 400, 999}, CodexDiscoveryModes::standard{}, &coverage);

    ASSERT_EQ(result.matches.size(), 5u);
    EXPECT_EQ(result.matches[0], (AgentProcessMatch{100, 101, AgentKind::claude}));
    EXPECT_EQ(result.matches[2], (AgentProcessMatch{300, 300, std::nullopt}));
    // A root missing from the table still has its match.
    EXPECT_EQ(result.matches[4], (AgentProcessMatch{999, std::nullopt, std::nullopt}));
    EXPECT_FALSE(coverage.snapshot().complete);

    EXPECT_EQ(result.cwd(result.matches[0]), "/home/u/claude");
    // A job that is no agent works in its shell's directory.
    EXPECT_EQ(result.cwd(result.matches[2]), "/home/u/top");
    EXPECT_FALSE(result.enrichment(result.matches[2]));
    ASSERT_TRUE(result.enrichment(result.matches[0]));
    EXPECT_EQ(result.enrichment(result.matches[0])->agent, AgentKind::claude);
    ASSERT_TRUE(result.enrichment(result.matches[1]));
    EXPECT_EQ(result.enrichment(result.matches[1])->agent, AgentKind::codex);

    // "exec" is no interactive Codex: matched, but neither described nor enriched.
    EXPECT_EQ(result.matches[3].agent, AgentKind::codex);
    EXPECT_FALSE(result.codexProcesses.contains(401));
    EXPECT_FALSE(result.enrichment(result.matches[3]));
    ASSERT_TRUE(result.codexProcesses.contains(201));
    EXPECT_EQ(result.codexProcesses.at(201).cwd, "/home/u/codex");

    const auto inventory = coverage.snapshot();
    EXPECT_EQ(inventory.identified, (std::set<std::int32_t>{101, 201}));
    EXPECT_EQ(inventory.live.size(), 2u);
    EXPECT_TRUE(inventory.unidentified.empty());
}

TEST(TerminalAgentScan, ACodexCandidateWithoutStartTimeIsCountedButNotEnriched) {
    ScanRig r;
    r.runner->answers["lsof"] = CommandResult::ok("p201\nfcwd\nn/w\n");
    r.runner->answers["ps"] = std::unexpected(CommandRunnerError::timedOut("ps"));
    DiscoveryCoverage coverage;
    auto result = r.run(table({{200, 1, "bash"}, {201, 200, "codex"}}), {200}, CodexDiscoveryModes::standard{},
                        &coverage);
    EXPECT_FALSE(result.startTimesComplete);
    EXPECT_TRUE(result.codexProcesses.empty());
    EXPECT_FALSE(result.enrichment(result.matches[0]));
    EXPECT_EQ(coverage.snapshot().unidentified, (std::set<std::int32_t>{201}));
    for (const auto& call : r.calls->events()) EXPECT_FALSE(call.starts_with("codex")) << call;
}

TEST(TerminalAgentScan, VerifyingModesLeaveClaudeUnenrichedAndUnidentified) {
    for (CodexDiscoveryMode mode : {CodexDiscoveryMode(CodexDiscoveryModes::verifyTerminalIdentity{}),
                                    CodexDiscoveryMode(CodexDiscoveryModes::verifyTUI{})}) {
        ScanRig r;
        DiscoveryCoverage coverage;
        auto result = r.run(table({{100, 1, "bash"}, {101, 100, "claude"}}), {100}, mode, &coverage);
        EXPECT_FALSE(result.enrichment(result.matches[0]));
        EXPECT_TRUE(r.calls->events().empty());
        EXPECT_EQ(coverage.snapshot().unidentified, (std::set<std::int32_t>{101}));
    }
}

TEST(TerminalAgentScan, AbsentAdaptersLeaveAgentsWithoutEnrichment) {
    ScanRig r;
    r.scan.adapters = AgentAdapters{};
    DiscoveryCoverage coverage;
    auto result = r.run(table({{100, 1, "bash"}, {101, 100, "claude"}}), {100}, CodexDiscoveryModes::standard{},
                        &coverage);
    EXPECT_EQ(result.matches[0].agent, AgentKind::claude);
    EXPECT_FALSE(result.enrichment(result.matches[0]));
    EXPECT_EQ(coverage.snapshot().unidentified, (std::set<std::int32_t>{101}));
}

TEST(TerminalAgentScan, TellsInteractiveCodexFromItsBatchCommands) {
    struct Case {
        const char* line;
        bool interactive;
    };
    for (const Case& c : std::vector<Case>{{"codex", true},
                                           {"codex exec fix", false},
                                           {"/opt/bin/codex e", false},
                                           {"codex --full-auto mcp-server", false},
                                           {"codex resume 1234", true},
                                           {"node /x/@openai/codex/bin/codex.js app-server", false},
                                           {"codex login", false},
                                           {"codex \"exec\"", true},
                                           {"vim exec", true}})
        EXPECT_EQ(TerminalAgentScan::isInteractiveCodex(c.line), c.interactive) << c.line;
}

}  // namespace
}  // namespace nuvik::host
