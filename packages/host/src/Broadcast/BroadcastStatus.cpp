#include "Broadcast/BroadcastStatus.hpp"

namespace nuvik::host {

bool BroadcastStatus::matches(AgentKind agent) const {
    if (!app) return false;
    if (*app == rawValue(agent)) return true;
    return agent == AgentKind::claude && *app == "claude-code";
}

}  // namespace nuvik::host
