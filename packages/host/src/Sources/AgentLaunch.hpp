#pragma once
// A validated start request: everything a source needs to launch one agent.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "nuvik/start/StartAgent.hpp"
#include "nuvik/start/StartSettings.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik::host {

struct AgentLaunch {
    static constexpr std::size_t maxBriefBytes = 16'384;
    static constexpr std::size_t maxFolderCharacters = 1024;
    // The program every launch names until the start service puts the
    // agent's own executable in its place.
    static constexpr std::string_view environmentProgram = "/usr/bin/env";

    std::string cwd;
    StartAgent agent = StartAgent::claude;
    // Typed into the session once it is ready; never part of the command.
    std::string brief;
    std::optional<std::string> conversationId;
    StartSettings settings;
    // The agent's complete command: run as this vector, never through a shell.
    std::string executable;
    std::vector<std::string> arguments;

    // Checks the request against the model options this host offers the
    // agent, and builds "/usr/bin/env", the agent's name, the settings'
    // arguments and the resume arguments. The first failing check decides.
    static std::expected<AgentLaunch, WireError> make(std::string cwd, StartAgent agent, std::string brief,
                                                      std::optional<std::string> conversationId,
                                                      StartSettings settings,
                                                      const std::vector<StartModelOption>& options);

    bool operator==(const AgentLaunch&) const = default;
};

}  // namespace nuvik::host
