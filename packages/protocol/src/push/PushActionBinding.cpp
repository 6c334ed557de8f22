#include "nuvik/push/PushActionBinding.hpp"

#include "Crypto.hpp"
#include "nuvik/coding/WireCoder.hpp"
#include "nuvik/push/PushReference.hpp"

namespace nuvik {

NUVIK_WIRE_RAW_ENUM(PushActionBindingKind)
NUVIK_WIRE_ENVELOPE(PushActionBindingSubject)
NUVIK_WIRE_RECORD(PushActionBinding)

std::optional<PushActionBinding> PushActionBinding::make(const PushActionSource& row) {
    std::string session = PushReference::forSession(row.sessionId);
    if (row.pendingPermission) {
        // A pending permission decides alone: the queued message is not a fallback.
        const auto& request = *row.pendingPermission;
        if (!row.canAnswerPermission) return std::nullopt;
        if (request.id.size() > maxPermissionIdBytes) return std::nullopt;
        if (!request.encodedRequest) return std::nullopt;
        std::string digest = crypto::hex(crypto::sha256(*request.encodedRequest));
        Kind kind = Kind::reviewOnly;
        if (request.id.starts_with("hook-")) {
            if (request.isToolUse) kind = Kind::tool;
            else if (request.tool == "Screen") kind = Kind::reviewOnly;
            else if (request.evidenceComplete == true) kind = Kind::question;
            else kind = Kind::reviewQuestion;
        }
        return PushActionBinding{std::move(session),
                                 PushActionBindingSubjectPermission{request.id, std::move(digest), kind}};
    }
    if (row.broadcastRevision && row.hasBroadcastState)
        return PushActionBinding{std::move(session), PushActionBindingSubjectMessage{*row.broadcastRevision}};
    return std::nullopt;
}

std::optional<std::string> PushActionBinding::answerID() const {
    const auto* permission = std::get_if<PushActionBindingSubjectPermission>(&subject);
    if (!permission) return std::nullopt;
    return "push/" + session + "/" + permission->id + "/" + permission->digest;
}

}  // namespace nuvik
