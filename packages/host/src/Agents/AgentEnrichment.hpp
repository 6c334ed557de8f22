#pragma once
// What an agent adapter learned about one running agent process; the hand-over
// between the process found in a terminal and the agent's own records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Agents/AgentKind.hpp"
#include "nuvik/WireCoding.hpp"
#include "nuvik/model/SessionModel.hpp"
#include "nuvik/session/SessionState.hpp"
#include "nuvik/session/StatusSource.hpp"
#include "nuvik/transcript/Subagent.hpp"

namespace nuvik::host {

struct AgentEnrichment {
    AgentKind agent = AgentKind::claude;
    std::optional<std::string> agentSessionID;
    // Codex only, set by the Codex adapter after building the record: the
    // thread its hook events belong to (only when unambiguous), and the
    // loopback port of its terminal interface.
    std::optional<std::string> codexHookThreadID;
    std::optional<std::uint16_t> codexTUIPort;
    std::optional<std::string> title;
    SessionState state = SessionState::unknown();
    StatusSource statusSource = StatusSource::heuristic;
    std::optional<Date> updatedAt;
    std::optional<std::string> cwd;
    std::optional<std::string> preview;
    std::optional<std::string> transcriptPath;
    std::optional<Date> lastActivityAt;
    std::optional<std::string> activityLine;
    // Absent when the adapter does not read subagents.
    std::optional<std::vector<SubagentSummary>> subagents;
    std::optional<SessionModel> model;

    // The record the adapters build: the Codex-only fields start absent.
    static AgentEnrichment make(AgentKind agent, SessionState state, StatusSource statusSource,
                                std::optional<std::string> agentSessionID = std::nullopt,
                                std::optional<std::string> title = std::nullopt,
                                std::optional<Date> updatedAt = std::nullopt,
                                std::optional<std::string> cwd = std::nullopt,
                                std::optional<std::string> preview = std::nullopt,
                                std::optional<std::string> transcriptPath = std::nullopt,
                                std::optional<Date> lastActivityAt = std::nullopt,
                                std::optional<std::string> activityLine = std::nullopt,
                                std::optional<std::vector<SubagentSummary>> subagents = std::nullopt,
                                std::optional<SessionModel> model = std::nullopt);

    // A title or preview kept to one line: whitespace runs (line breaks too)
    // become single spaces, ends trimmed, cut to 200 characters.
    static std::string oneLine(std::string_view text);

    bool operator==(const AgentEnrichment&) const = default;
};

}  // namespace nuvik::host
