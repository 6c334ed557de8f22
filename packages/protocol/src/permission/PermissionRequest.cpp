#include "nuvik/permission/PermissionRequest.hpp"

#include <algorithm>

#include "nuvik/coding/WireCoder.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(PermissionDecisionAllow)
NUVIK_WIRE_RECORD(PermissionDecisionDeny)
NUVIK_WIRE_RECORD(PermissionDecisionAnswer)
NUVIK_WIRE_RECORD(PermissionDecisionCustomAnswer)
NUVIK_WIRE_ENVELOPE(PermissionDecision)
NUVIK_WIRE_RECORD(PermissionRequest::Question)
NUVIK_WIRE_RAW_ENUM(PermissionRequest::Kind)
NUVIK_WIRE_RECORD(PermissionRequest)

PermissionRequest PermissionRequest::make(std::string id, Kind kind, std::string tool, std::string summary,
                                          std::string detail, std::vector<std::string> choices, Date askedAt,
                                          std::optional<bool> evidenceComplete,
                                          std::optional<std::string> refusalChoice, std::optional<Question> question) {
    PermissionRequest request;
    request.question = std::move(question);
    request.id = std::move(id);
    request.kind = kind;
    request.tool = std::move(tool);
    request.summary = std::move(summary);
    request.detail = std::move(detail);
    request.choices = std::move(choices);
    request.evidenceComplete = evidenceComplete;
    request.refusalChoice = std::move(refusalChoice);
    request.askedAt = askedAt;
    return request;
}

bool PermissionRequest::permits(const PermissionDecision& decision,
                                std::optional<std::string_view> reviewedDigest) const {
    const bool complete = evidenceComplete == true;
    const bool reviewed = complete || (reviewedDigest && pages && *reviewedDigest == pages->digest);
    return std::visit(
        [&](const auto& d) -> bool {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, PermissionDecisionDeny>) {
                return true;
            } else if constexpr (std::is_same_v<D, PermissionDecisionAllow>) {
                return kind == Kind::toolUse && reviewed;
            } else if constexpr (std::is_same_v<D, PermissionDecisionAnswer>) {
                if (kind != Kind::question) return false;
                if (tool != screenTool && reviewed) return true;
                // A screen dialog or an unread question: only its refusal.
                return refusalChoice && d._0 == *refusalChoice &&
                       std::find(choices.begin(), choices.end(), d._0) != choices.end();
            } else {
                // The agent receives the words as typed; only whole evidence
                // lets a user answer in their own words.
                return kind == Kind::question && tool != screenTool && question && complete &&
                       !text::trimmedWhiteSpace(d._0).empty() &&
                       text::validUTF8(d._0).size() <= maxCustomAnswerBytes;
            }
        },
        static_cast<const PermissionDecision::variant&>(decision));
}

bool isPermissionPending(const std::optional<PermissionRequest>& pendingPermission, const SessionState& state) {
    return pendingPermission.has_value() || state.needsYouReason() == NeedsYouReason::permission;
}

}  // namespace nuvik
