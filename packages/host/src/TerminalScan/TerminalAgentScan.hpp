#pragma once
// The process-tree scan every terminal source shares: given one process
// snapshot and the root process of each terminal (as a rule its shell), it
// finds the agent running there, its working directory and what the agent
// adapters know of it, and records which conversations are live. A plain
// value, built once by a source and called on every discovery pass.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Agents/AgentAdapters.hpp"
#include "Agents/AgentEnrichment.hpp"
#include "Codex/CodexDiscoveryMode.hpp"
#include "Codex/CodexProcess.hpp"
#include "Process/AgentProcessFinder.hpp"
#include "Process/AgentProcessMatch.hpp"
#include "Process/ProcessInspector.hpp"
#include "Process/ProcessTable.hpp"
#include "TerminalScan/GeminiProcess.hpp"

namespace nuvik::host {

class DiscoveryCoverage;

struct TerminalAgentScan {
    struct Result {
        ProcessTable table;
        // One per root, in root order.
        std::vector<AgentProcessMatch> matches;
        // By the pid of each match's directory process.
        std::map<std::int32_t, std::string> cwds;
        // By the agent's own pid.
        std::map<std::int32_t, AgentEnrichment> enrichments;
        std::map<std::int32_t, CodexProcess> codexProcesses;
        std::map<std::int32_t, GeminiProcess> geminiProcesses;
        bool cwdsComplete = true;
        bool startTimesComplete = true;
        // The Codex adapter lists the rollouts its processes write itself;
        // false only when it could not be asked.
        bool codexWritersComplete = true;
        bool geminiOpenIDsComplete = true;

        // The agent's enrichment; never one for a shell.
        std::optional<AgentEnrichment> enrichment(const AgentProcessMatch& match) const;
        // The agent's directory, else the shell's.
        std::optional<std::string> cwd(const AgentProcessMatch& match) const;
    };

    ProcessInspector inspector;
    AgentAdapters adapters;
    // The finder's test of a terminal's foreground job; the kernel's by default.
    AgentProcessFinder::ForegroundTest foreground = AgentProcessFinder::isInForeground;

    // Never fails: listings that fall short clear the result's flags, and a
    // root missing from the table marks `coverage` incomplete. Claude Code
    // processes are enriched only in the standard and terminal modes; the
    // Codex adapter binds in its own standard mode whatever `mode` says.
    boost::asio::awaitable<Result> scan(ProcessTable table, std::vector<std::int32_t> roots, CodexDiscoveryMode mode,
                                        DiscoveryCoverage* coverage) const;

    // False exactly when a word naming Codex (or node or bun with a Codex
    // script) is followed by a first non-option word that is a
    // non-interactive subcommand ("exec", "mcp" ...).
    static bool isInteractiveCodex(std::string_view commandLine);
};

}  // namespace nuvik::host
