#include "nuvik/drafts/LiveDraftAcceptance.hpp"

#include "nuvik/session/SessionSummary.hpp"

namespace nuvik {

bool acceptsLiveDraft(const SessionSummary& row) {
    if (!row.capabilities.contains(SessionCapabilities::liveDraft)) return false;
    if (!row.terminalInstance || row.pendingPermission) return false;
    if (auto reason = row.state.needsYouReason()) return *reason == NeedsYouReason::input;
    return !std::holds_alternative<SessionStateUnknown>(row.state);
}

}  // namespace nuvik
