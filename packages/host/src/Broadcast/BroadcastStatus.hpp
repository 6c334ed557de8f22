#pragma once
// A program-status report about an agent, as the tmux control follower or
// the keeper received it.
#include <cstdint>
#include <optional>
#include <string>

#include "Agents/AgentKind.hpp"
#include "nuvik/WireCoding.hpp"

namespace nuvik::host {

struct BroadcastStatus {
    Date at{};
    UUID revision{};  // a new report gets a new one
    std::optional<std::string> app;
    std::optional<std::uint32_t> rezozeRevision;

    bool operator==(const BroadcastStatus&) const = default;

    // The report names this agent exactly ("claude-code" names Claude too).
    bool matches(AgentKind agent) const;
};

}  // namespace nuvik::host
