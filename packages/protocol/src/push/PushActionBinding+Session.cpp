#include "nuvik/broadcast/BroadcastState.hpp"
#include "nuvik/permission/PermissionRequest.hpp"
#include "nuvik/push/PushActionBinding.hpp"
#include "nuvik/session/SessionSummary.hpp"

namespace nuvik {

std::optional<PushActionBinding> PushActionBinding::make(const SessionSummary& row) {
    PushActionSource source;
    source.sessionId = row.id;
    source.canAnswerPermission = row.capabilities.contains(SessionCapabilities::answerPermission);
    if (row.pendingPermission) {
        const auto& request = *row.pendingPermission;
        PushActionSource::Permission permission{request.id, request.kind == PermissionRequest::Kind::toolUse,
                                                request.tool, request.evidenceComplete, std::nullopt};
        // The phone hashes its own encoding of the same request: same coder, same bytes.
        if (auto encoded = WireCoding::wireEncoder().encode(request)) permission.encodedRequest = std::move(*encoded);
        source.pendingPermission = std::move(permission);
    }
    source.broadcastRevision = row.broadcastRevision;
    source.hasBroadcastState = broadcastState(row).has_value();
    return make(source);
}

}  // namespace nuvik
