#include "nuvik/broadcast/BroadcastState.hpp"

#include "nuvik/session/SessionSummary.hpp"

namespace nuvik {

std::optional<SessionState> broadcastState(const SessionSummary& row) {
    if (row.statusSource == StatusSource::heuristic) return std::nullopt;
    if (row.pendingPermission) return std::nullopt;
    if (!row.capabilities.contains(SessionCapabilities::sendText)) return std::nullopt;
    if (auto reason = row.state.needsYouReason())
        return *reason == NeedsYouReason::input ? std::optional<SessionState>(row.state) : std::nullopt;
    if (std::holds_alternative<SessionStateIdle>(row.state) || std::holds_alternative<SessionStateDone>(row.state) ||
        std::holds_alternative<SessionStateFailed>(row.state))
        return row.state;
    return std::nullopt;
}

}  // namespace nuvik
