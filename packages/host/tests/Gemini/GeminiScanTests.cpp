#include <gtest/gtest.h>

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

// Answers lsof (directories) and ps (start times) by program name.
class ListingRunner final : public CommandRunner {
public:
    std::map<std::string, CommandOutcome> answers;
    asio::awaitable<CommandOutcome> run(CommandRequest request) override {
        auto found = answers.find(commandName(request.executable));
        if (found == answers.end()) co_return CommandResult::ok("");
        co_return found->second;
    }
};

struct GeminiCall {
    std::vector<GeminiProcess> processes;
    bool verifyOnly = false;
};

struct GeminiScanRig {
    testing::IoPool pool;
    std::shared_ptr<ListingRunner> runner = std::make_shared<ListingRunner>();
    std::shared_ptr<std::vector<GeminiCall>> calls = std::make_shared<std::vector<GeminiCall>>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    bool openIDsComplete = true;
    TerminalAgentScan scan{ProcessInspector(runner, tools()), {}};

    static ProcessInspector::Tools tools() {
        ProcessInspector::Tools t;
        t.cwdSource = ProcessInspector::CwdSource::lsof;
        return t;
    }

    GeminiScanRig() {
        scan.foreground = [](std::int32_t, std::int32_t) { return std::optional<bool>(true); };
        runner->answers["lsof"] = CommandResult::ok("p101\nfcwd\nn/home/u/proj\np201\nfcwd\nn/home/u/batch\n");
        runner->answers["ps"] = CommandResult::ok("101 Mon Jan  5 09:03:07 2026\n201 Mon Jan  5 09:03:07 2026\n");
    }

    void adapter(bool complete) {
        auto log = calls;
        auto lock = mutex;
        scan.adapters.geminiEnrich = [log, lock, complete](std::vector<GeminiProcess> processes,
                                                           bool verifyOnly) -> asio::awaitable<AgentAdapters::GeminiEnrichments> {
            AgentAdapters::GeminiEnrichments result;
            for (const auto& p : processes)
                result.enrichments[p.pid] = AgentEnrichment::make(AgentKind::gemini, SessionState::idle(),
                                                                  StatusSource::stateFile, "bound-" + std::to_string(p.pid));
            result.openIDsComplete = complete;
            std::lock_guard guard(*lock);
            log->push_back({processes, verifyOnly});
            co_return result;
        };
    }

    TerminalAgentScan::Result run(CodexDiscoveryMode mode, DiscoveryCoverage* coverage) {
        ProcessTable t;
        const std::string id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
        for (const auto& e : std::vector<ProcessTable::Entry>{
                 {100, 1, "-bash"},
                 {101, 100, "/usr/local/bin/agy -r " + id + " --model gemini-3-pro-high --effort low"},
                 {200, 1, "zsh"},
                 {201, 200, "agy -p summarise"}})
            t.entries[e.pid] = e;
        return pool.run([this, t, mode, coverage]() { return scan.scan(t, {100, 200}, mode, coverage); });
    }
};

TEST(GeminiScan, HandsInteractiveProcessesToTheAdapter) {
    GeminiScanRig r;
    r.adapter(true);
    DiscoveryCoverage coverage;
    const auto result = r.run(CodexDiscoveryModes::standard{}, &coverage);
    ASSERT_EQ(r.calls->size(), 1u);
    const auto& call = r.calls->front();
    EXPECT_FALSE(call.verifyOnly);
    ASSERT_EQ(call.processes.size(), 1u);  // "-p" is a one-shot run
    const auto& process = call.processes.front();
    EXPECT_EQ(process.pid, 101);
    EXPECT_EQ(process.cwd, "/home/u/proj");
    EXPECT_EQ(process.resumedConversationID, "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(process.cliModel, "gemini-3-pro-high");
    EXPECT_EQ(process.cliEffort, "low");
    ASSERT_TRUE(result.enrichment(result.matches[0]));
    EXPECT_EQ(result.enrichment(result.matches[0])->agentSessionID, "bound-101");
    EXPECT_FALSE(result.enrichment(result.matches[1]));
    EXPECT_TRUE(result.geminiOpenIDsComplete);
    EXPECT_TRUE(coverage.snapshot().complete);
}

TEST(GeminiScan, IdentityModeAndIncompleteOpenFiles) {
    GeminiScanRig r;
    r.adapter(false);
    DiscoveryCoverage coverage;
    const auto result = r.run(CodexDiscoveryModes::verifyTerminalIdentity{}, &coverage);
    ASSERT_EQ(r.calls->size(), 1u);
    EXPECT_TRUE(r.calls->front().verifyOnly);
    EXPECT_FALSE(result.geminiOpenIDsComplete);
    EXPECT_FALSE(coverage.snapshot().complete);
    ASSERT_TRUE(result.enrichment(result.matches[0]));

    // Without the adapter the processes are still described, and nothing is bound.
    GeminiScanRig bare;
    const auto plain = bare.run(CodexDiscoveryModes::standard{}, nullptr);
    EXPECT_TRUE(plain.geminiProcesses.contains(101));
    EXPECT_FALSE(plain.enrichment(plain.matches[0]));
}

}  // namespace
}  // namespace nuvik::host
