#pragma once
// The identity of an agent process in the foreground of a terminal: a
// restarted agent, or one moved to another terminal, is a different value.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Agents/AgentKind.hpp"

namespace nuvik::host {

struct BroadcastProcess {
    std::int32_t pid = 0;
    std::string image;  // the executable's full path
    std::int32_t terminalPID = 0;
    std::uint32_t device = 0;  // the controlling terminal both share
    std::uint64_t seconds = 0;
    std::uint64_t micros = 0;
    AgentKind agent = AgentKind::claude;

    bool operator==(const BroadcastProcess&) const = default;

    // Nothing unless `pid` is this user's interactive Claude Code, Codex or
    // OpenCode, not stopped, in the foreground of the terminal that
    // `terminalPID` controls.
    static std::optional<BroadcastProcess> foreground(std::int32_t pid, std::int32_t terminalPID);
    // The agent test alone, on the argument vector and executable path.
    static std::optional<AgentKind> interactiveAgent(const std::vector<std::string>& arguments,
                                                     const std::string& executablePath);
};

}  // namespace nuvik::host
