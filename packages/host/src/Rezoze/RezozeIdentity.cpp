#include "Rezoze/RezozeIdentity.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "Git/WorktreeResolver.hpp"
#include "Process/AgentProcessFinder.hpp"
#include "Process/CommandRunner.hpp"
#include "Process/ProcessInspector.hpp"
#include "nuvik/transcript/SessionSummary+Subagents.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

RezozeIdentity::RezozeIdentity(std::shared_ptr<ProcessInspector> inspector, AgentAdapters adapters,
                               std::shared_ptr<WorktreeResolver> worktrees)
    : inspector_(std::move(inspector)), adapters_(std::move(adapters)), worktrees_(std::move(worktrees)) {}

RezozeIdentity RezozeIdentity::standard(asio::any_io_executor executor, AgentAdapters adapters) {
    auto runner = std::make_shared<ProcessCommandRunner>();
    return RezozeIdentity(std::make_shared<ProcessInspector>(runner), std::move(adapters),
                          std::make_shared<WorktreeResolver>(std::move(executor), runner));
}

std::optional<std::int32_t> RezozeIdentity::program(std::int32_t keeper, const ProcessTable& table) {
    auto children = table.children(keeper);
    if (children.empty()) return std::nullopt;
    for (const auto& child : children)
        if (AgentProcessFinder::isShell(AgentProcessFinder::executable(child.command))) return child.pid;
    return children.front().pid;
}

asio::awaitable<std::map<std::string, RezozeIdentity::Found>> RezozeIdentity::scan(
    std::map<std::string, std::int32_t> keepers) const {
    std::map<std::string, Found> result;
    if (keepers.empty() || !inspector_) co_return result;
    auto snapshotting = inspector_->snapshot();
    ProcessTable table = co_await std::move(snapshotting);

    // The map is ordered by name already.
    std::map<std::string, std::int32_t> programs;
    for (const auto& [name, keeper] : keepers)
        if (auto pid = program(keeper, table)) programs.emplace(name, *pid);

    std::map<std::string, AgentProcessMatch> matches;
    std::vector<std::int32_t> directoryPids;
    std::vector<std::int32_t> claudePids;
    std::vector<std::int32_t> codexPids;
    for (const auto& [name, root] : programs) {
        AgentProcessMatch match = AgentProcessFinder::find(root, table);
        matches.emplace(name, match);
        const std::int32_t directoryPid = match.agent && match.foregroundPid ? *match.foregroundPid : match.shellPid;
        directoryPids.push_back(directoryPid);
        if (match.agent && match.foregroundPid) {
            if (*match.agent == AgentKind::claude) claudePids.push_back(*match.foregroundPid);
            if (*match.agent == AgentKind::codex) codexPids.push_back(*match.foregroundPid);
        }
    }
    auto cwdReading = inspector_->cwds(directoryPids);
    std::map<std::int32_t, std::string> cwds = co_await std::move(cwdReading);

    AgentAdapters::Enrichments enrichments;
    if (!claudePids.empty() && adapters_.claudeEnrich) {
        auto enriching = adapters_.claudeEnrich(claudePids);
        enrichments.merge(co_await std::move(enriching));
    }
    if (!codexPids.empty() && adapters_.codexEnrich) {
        auto starting = inspector_->startTimes(codexPids);
        auto starts = co_await std::move(starting);
        std::vector<CodexProcess> processes;
        for (std::int32_t pid : codexPids) {
            CodexProcess process;
            process.pid = pid;
            if (auto cwd = cwds.find(pid); cwd != cwds.end()) process.cwd = cwd->second;
            if (auto start = starts.find(pid); start != starts.end()) process.startedAt = start->second;
            processes.push_back(std::move(process));
        }
        auto enriching = adapters_.codexEnrich(std::move(processes));
        enrichments.merge(co_await std::move(enriching));
    }

    for (const auto& [name, match] : matches) {
        Found found;
        found.terminalPID = programs.at(name);
        std::int32_t directoryPid = match.shellPid;
        if (match.agent) {
            found.agent = match.agent;
            if (match.foregroundPid) {
                found.pid = match.foregroundPid;
                directoryPid = *match.foregroundPid;
                if (auto e = enrichments.find(*match.foregroundPid); e != enrichments.end()) found.enrichment = e->second;
            }
        }
        if (auto cwd = cwds.find(directoryPid); cwd != cwds.end()) found.cwd = cwd->second;
        else if (found.enrichment && found.enrichment->cwd) found.cwd = found.enrichment->cwd;
        if (found.cwd && worktrees_) {
            auto resolving = worktrees_->resolve(*found.cwd);
            auto resolution = co_await std::move(resolving);
            found.repoRoot = resolution.repoRoot;
            found.branch = resolution.branch;
        }
        result.emplace(name, std::move(found));
    }
    co_return result;
}

SessionSummary withIdentity(SessionSummary row, const std::optional<RezozeIdentity::Found>& found) {
    if (!found) return row;
    if (found->agent) row.agent = std::string(rawValue(*found->agent));
    if (found->cwd) row.cwd = found->cwd;
    if (found->repoRoot) row.repoRoot = found->repoRoot;
    if (found->branch) row.branch = found->branch;
    if (!found->enrichment) return row;
    const AgentEnrichment& enrichment = *found->enrichment;
    if (enrichment.agentSessionID) row.agentSessionID = enrichment.agentSessionID;
    if (enrichment.transcriptPath) row.capabilities.insert(SessionCapabilities::readTranscript);
    if (std::holds_alternative<SessionStateUnknown>(row.state)) {
        row.state = enrichment.state;
        row.statusSource = enrichment.statusSource;
    }
    row = withSubagents(std::move(row), enrichment.subagents);
    row.model = enrichment.model;
    return row;
}

}  // namespace nuvik::host
