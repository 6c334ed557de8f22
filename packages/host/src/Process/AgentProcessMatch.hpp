#pragma once
// What the finder saw under one terminal root.
#include <cstdint>
#include <optional>

#include "Agents/AgentKind.hpp"

namespace nuvik::host {

struct AgentProcessMatch {
    // The innermost shell descended through, or the root itself.
    std::int32_t shellPid = 0;
    // The terminal's job (the root itself when the root is no shell).
    std::optional<std::int32_t> foregroundPid;
    // The agent that `foregroundPid` runs, if it is one.
    std::optional<AgentKind> agent;

    // The agent process, when the job is an agent.
    std::optional<std::int32_t> agentPid() const { return agent ? foregroundPid : std::nullopt; }

    bool operator==(const AgentProcessMatch&) const = default;
};

}  // namespace nuvik::host
