#include "TerminalScan/TerminalAgentScan.hpp"

#include <array>
#include <utility>

#include "Agents/GeminiParsers.hpp"
#include "Discovery/DiscoveryCoverage.hpp"
#include "nuvik/WireCoding.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

// The directory process: the agent when there is one, else the shell.
std::int32_t directoryPid(const AgentProcessMatch& match) {
    if (match.agent && match.foregroundPid) return *match.foregroundPid;
    return match.shellPid;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> list;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) list.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return list;
}

// The conversation an adapter bound the process to, when its id is a UUID.
std::optional<ResumeConversation> conversation(StartAgent agent, const AgentEnrichment* enrichment) {
    if (!enrichment || !enrichment->agentSessionID) return std::nullopt;
    auto id = UUID::parse(*enrichment->agentSessionID);
    if (!id) return std::nullopt;
    return ResumeConversation{agent, *id};
}

bool bindsClaude(const CodexDiscoveryMode& mode) {
    return std::holds_alternative<CodexDiscoveryModes::standard>(mode) ||
           std::holds_alternative<CodexDiscoveryModes::terminal>(mode);
}

const std::string* commandOf(const ProcessTable& table, std::int32_t pid) {
    auto entry = table.entries.find(pid);
    return entry == table.entries.end() ? nullptr : &entry->second.command;
}

}  // namespace

std::optional<AgentEnrichment> TerminalAgentScan::Result::enrichment(const AgentProcessMatch& match) const {
    if (!match.agent || !match.foregroundPid) return std::nullopt;
    auto found = enrichments.find(*match.foregroundPid);
    if (found == enrichments.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> TerminalAgentScan::Result::cwd(const AgentProcessMatch& match) const {
    auto found = cwds.find(directoryPid(match));
    if (found == cwds.end()) return std::nullopt;
    return found->second;
}

bool TerminalAgentScan::isInteractiveCodex(std::string_view commandLine) {
    static constexpr std::array<std::string_view, 8> batch = {"exec",       "e",     "app-server", "mcp",
                                                              "mcp-server", "proto", "login",      "logout"};
    const auto list = words(commandLine);
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::size_t codex = i;
        if (AgentProcessFinder::agent(list[i]) != AgentKind::codex) {
            // A script run by node or bun names Codex with its interpreter.
            const std::string name = AgentProcessFinder::executable(list[i]);
            if ((name != "node" && name != "bun") || i + 1 == list.size()) continue;
            const std::string pair = std::string(list[i]) + " " + std::string(list[i + 1]);
            if (AgentProcessFinder::agent(pair) != AgentKind::codex) continue;
            codex = i + 1;
        }
        for (std::size_t j = codex + 1; j < list.size(); ++j) {
            if (list[j].starts_with("-")) continue;
            for (auto word : batch)
                if (list[j] == word) return false;
            break;
        }
        break;
    }
    return true;
}

asio::awaitable<TerminalAgentScan::Result> TerminalAgentScan::scan(ProcessTable table, std::vector<std::int32_t> roots,
                                                                   CodexDiscoveryMode mode,
                                                                   DiscoveryCoverage* coverage) const {
    Result result;
    for (auto root : roots) {
        if (!table.entries.contains(root)) {
            DiscoveryCoverage::incomplete(coverage);
            break;
        }
    }
    for (auto root : roots) result.matches.push_back(AgentProcessFinder::find(root, table, foreground));

    std::vector<std::int32_t> directories;
    for (const auto& match : result.matches) directories.push_back(directoryPid(match));
    auto listing = inspector.cwdsWithStatus(directories);
    auto cwds = co_await std::move(listing);
    result.cwds = std::move(cwds.values);
    result.cwdsComplete = cwds.isComplete;

    std::vector<std::int32_t> claude;
    std::vector<std::int32_t> codex;
    std::vector<std::int32_t> gemini;
    for (const auto& match : result.matches) {
        if (!match.agent || !match.foregroundPid) continue;
        const std::int32_t pid = *match.foregroundPid;
        const std::string* command = commandOf(table, pid);
        switch (*match.agent) {
        case AgentKind::claude:
            claude.push_back(pid);
            break;
        case AgentKind::codex:
            if (command && isInteractiveCodex(*command)) codex.push_back(pid);
            break;
        case AgentKind::gemini:
            if (command && GeminiParsers::commandFlags(*command).isInteractive) gemini.push_back(pid);
            break;
        case AgentKind::opencode:
            break;
        }
    }

    if (bindsClaude(mode) && adapters.claudeEnrich) {
        auto enriching = adapters.claudeEnrich(claude);
        result.enrichments = co_await std::move(enriching);
    }

    bool codexStartTimesComplete = true;
    if (!codex.empty()) {
        auto timing = inspector.startTimesWithStatus(codex);
        auto started = co_await std::move(timing);
        codexStartTimesComplete = started.isComplete;
        std::vector<CodexProcess> processes;
        for (auto pid : codex) {
            auto cwd = result.cwds.find(pid);
            auto start = started.values.find(pid);
            if (cwd == result.cwds.end() || start == started.values.end()) continue;
            const std::string* command = commandOf(table, pid);
            CodexProcess process{pid, cwd->second, start->second,
                                 CodexProcess::resumeID(command ? std::optional<std::string>(*command) : std::nullopt)};
            result.codexProcesses[pid] = process;
            processes.push_back(std::move(process));
        }
        AgentAdapters::Enrichments bound;
        if (adapters.codexEnrich && !processes.empty()) {
            auto enriching = adapters.codexEnrich(processes);
            bound = co_await std::move(enriching);
        }
        for (auto pid : codex) {
            auto found = bound.find(pid);
            DiscoveryCoverage::recordAgentProcess(
                coverage, pid, conversation(StartAgent::codex, found == bound.end() ? nullptr : &found->second));
        }
        for (auto& [pid, enrichment] : bound) result.enrichments.insert_or_assign(pid, std::move(enrichment));
    }

    bool geminiStartTimesComplete = true;
    if (!gemini.empty()) {
        auto timing = inspector.startTimesWithStatus(gemini);
        auto started = co_await std::move(timing);
        geminiStartTimesComplete = started.isComplete;
        for (auto pid : gemini) {
            auto cwd = result.cwds.find(pid);
            auto start = started.values.find(pid);
            if (cwd == result.cwds.end() || start == started.values.end()) continue;
            const std::string* command = commandOf(table, pid);
            const auto flags = GeminiParsers::commandFlags(command ? *command : std::string());
            result.geminiProcesses[pid] =
                GeminiProcess{pid, cwd->second, start->second, flags.resumedConversationID, flags.model, flags.effort};
        }
        std::vector<GeminiProcess> processes;
        for (const auto& [pid, process] : result.geminiProcesses) processes.push_back(process);
        if (adapters.geminiEnrich && !processes.empty()) {
            const bool verifyOnly = std::holds_alternative<CodexDiscoveryModes::verifyTerminalIdentity>(mode);
            auto enriching = adapters.geminiEnrich(std::move(processes), verifyOnly);
            auto bound = co_await std::move(enriching);
            result.geminiOpenIDsComplete = bound.openIDsComplete;
            if (!bound.openIDsComplete) DiscoveryCoverage::incomplete(coverage);
            for (auto& [pid, enrichment] : bound.enrichments)
                result.enrichments.insert_or_assign(pid, std::move(enrichment));
        }
    }

    for (auto pid : claude) {
        auto found = result.enrichments.find(pid);
        DiscoveryCoverage::recordAgentProcess(
            coverage, pid,
            conversation(StartAgent::claude, found == result.enrichments.end() ? nullptr : &found->second));
    }

    result.table = std::move(table);
    result.startTimesComplete = codexStartTimesComplete && geminiStartTimesComplete;
    co_return result;
}

}  // namespace nuvik::host
