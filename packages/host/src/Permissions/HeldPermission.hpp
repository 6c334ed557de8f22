#pragma once
// A permission request held for a client, as the registry sees it.
#include <optional>
#include <string>

#include "Agents/AgentKind.hpp"
#include "nuvik/permission/PermissionRequest.hpp"

namespace nuvik::host {

// A held request as the registry sees it.
struct HeldPermission {
    AgentKind agent = AgentKind::claude;
    PermissionRequest request;
    // The hook key: the agent's own session id (a Codex thread id for Codex).
    std::string claudeSessionID;
    std::optional<std::string> zmxSession;
    std::optional<std::string> cwd;
    bool operator==(const HeldPermission&) const = default;
};

}  // namespace nuvik::host
