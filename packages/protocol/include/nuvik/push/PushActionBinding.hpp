#pragma once
// Which prompt a notification may answer. Host and phone recompute it from
// their own copy of the session row and act only while both agree.
#include <optional>
#include <string>
#include <variant>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

struct SessionSummary;

enum class PushActionBindingKind { tool, question, reviewQuestion, reviewOnly };
BOOST_DESCRIBE_ENUM(PushActionBindingKind, tool, question, reviewQuestion, reviewOnly)
NUVIK_WIRE_RAW_ENUM_CODABLE(PushActionBindingKind);

struct PushActionBindingSubjectPermission {
    static constexpr std::string_view wireCase = "permission";
    std::string id;
    std::string digest;  // SHA-256 of the request's wire encoding, 64 hex digits
    PushActionBindingKind kind = PushActionBindingKind::reviewOnly;
    bool operator==(const PushActionBindingSubjectPermission&) const = default;
};
BOOST_DESCRIBE_STRUCT(PushActionBindingSubjectPermission, (), (id, digest, kind))

struct PushActionBindingSubjectMessage {
    static constexpr std::string_view wireCase = "message";
    UUID revision;
    bool operator==(const PushActionBindingSubjectMessage&) const = default;
};
BOOST_DESCRIBE_STRUCT(PushActionBindingSubjectMessage, (), (revision))

struct PushActionBindingSubject : std::variant<PushActionBindingSubjectPermission, PushActionBindingSubjectMessage> {
    using variant::variant;
};
NUVIK_WIRE_CODABLE(PushActionBindingSubject);

// The facts of a session row that a binding is made from. `encodedRequest`
// is the pending request's wire encoding (absent when it failed to encode).
struct PushActionSource {
    struct Permission {
        std::string id;
        bool isToolUse = false;
        std::string tool;
        std::optional<bool> evidenceComplete;
        std::optional<std::string> encodedRequest;
    };
    std::string sessionId;
    bool canAnswerPermission = false;
    std::optional<Permission> pendingPermission;
    std::optional<UUID> broadcastRevision;
    bool hasBroadcastState = false;
};

struct PushActionBinding {
    using Kind = PushActionBindingKind;
    using Subject = PushActionBindingSubject;

    // Longer permission identifiers get no binding.
    static constexpr std::size_t maxPermissionIdBytes = 160;

    std::string session;  // push reference of the session id
    Subject subject;

    // The binding of a session row, or none when it offers nothing to answer.
    static std::optional<PushActionBinding> make(const SessionSummary& row);
    // The same, from the facts of a row gathered by the caller.
    static std::optional<PushActionBinding> make(const PushActionSource& row);

    // "push/<session>/<id>/<digest>" for a permission; none for a message.
    std::optional<std::string> answerID() const;

    bool operator==(const PushActionBinding&) const = default;
};
BOOST_DESCRIBE_STRUCT(PushActionBinding, (), (session, subject))
NUVIK_WIRE_CODABLE(PushActionBinding);

}  // namespace nuvik
