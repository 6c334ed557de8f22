#include "Registry/BroadcastRecipients.hpp"

#include <algorithm>

namespace nuvik::host::BroadcastRecipients {

bool isCandidate(const SessionSummary& row) {
    if (row.pendingPermission || !row.capabilities.contains(SessionCapabilities::sendText) || !row.agentSessionID)
        return false;
    if (row.state.isNeedsYou()) return false;
    if (row.statusSource == StatusSource::programStatus)
        return std::holds_alternative<SessionStateIdle>(row.state) ||
               std::holds_alternative<SessionStateDone>(row.state) ||
               std::holds_alternative<SessionStateUnknown>(row.state);
    return true;
}

std::vector<const SessionSummary*> candidates(const std::vector<SessionSummary>& rows) {
    std::vector<const SessionSummary*> found;
    const std::size_t considered = std::min(rows.size(), maxRows);
    for (std::size_t i = 0; i < considered; ++i)
        if (isCandidate(rows[i])) found.push_back(&rows[i]);
    return found;
}

}  // namespace nuvik::host::BroadcastRecipients
