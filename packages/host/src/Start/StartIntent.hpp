#pragma once
// What one start asks for: an agent (new, configured or resumed) at a place
// and terminal, or a managed shell at a place.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "Audit/AuditEntry.hpp"
#include "nuvik/start/StartSessionRequest.hpp"
#include "nuvik/start/StartSettings.hpp"

namespace nuvik::host {

namespace startintent {
struct agent {
    StartSessionRequest request;
    // A past conversation to resume.
    std::optional<std::string> conversationId;
    std::optional<StartSettings> settings;
    // Only the host's own callers start child sessions.
    std::optional<std::string> parentSessionId;
    bool operator==(const agent&) const = default;
};
struct shell {
    StartPlace place;
    // The shell the client chose, as the keeper names it.
    std::string shellName;
    bool operator==(const shell&) const = default;
};
}  // namespace startintent

struct StartIntent : std::variant<startintent::agent, startintent::shell> {
    using variant::variant;

    // resumeSession for an agent with a conversation id, else startSession.
    AuditKind auditKind() const;
    // The brief's UTF-8 bytes; none for a shell.
    std::int64_t byteCount() const;
    const StartPlace& place() const;

    bool operator==(const StartIntent& other) const {
        return static_cast<const variant&>(*this) == static_cast<const variant&>(other);
    }
};

inline AuditKind StartIntent::auditKind() const {
    if (const auto* a = std::get_if<startintent::agent>(this); a && a->conversationId) return AuditKind::resumeSession;
    return AuditKind::startSession;
}

inline std::int64_t StartIntent::byteCount() const {
    if (const auto* a = std::get_if<startintent::agent>(this))
        return static_cast<std::int64_t>(a->request.brief.size());
    return 0;
}

inline const StartPlace& StartIntent::place() const {
    if (const auto* a = std::get_if<startintent::agent>(this)) return a->request.place;
    return std::get<startintent::shell>(*this).place;
}

}  // namespace nuvik::host
