#pragma once
// A validated start request: everything a source needs to launch one agent.
#include <optional>
#include <string>
#include <vector>

#include "nuvik/start/StartAgent.hpp"
#include "nuvik/start/StartSettings.hpp"

namespace nuvik::host {

struct AgentLaunch {
    std::string cwd;
    StartAgent agent = StartAgent::claude;
    std::string brief;
    std::optional<std::string> conversationId;
    StartSettings settings;
    // The agent's complete command: run as this vector, never through a shell.
    std::string executable;
    std::vector<std::string> arguments;

    bool operator==(const AgentLaunch&) const = default;
};

}  // namespace nuvik::host
