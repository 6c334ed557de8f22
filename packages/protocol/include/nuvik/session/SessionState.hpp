#pragma once
// What a session's agent is doing, as a session row says it.
#include <cstddef>
#include <functional>
#include <optional>
#include <variant>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

// What a session that needs the user waits for.
enum class NeedsYouReason { permission, question, input };
BOOST_DESCRIBE_ENUM(NeedsYouReason, permission, question, input)
NUVIK_WIRE_RAW_ENUM_CODABLE(NeedsYouReason);

struct SessionStateWorking {
    static constexpr std::string_view wireCase = "working";
    bool operator==(const SessionStateWorking&) const = default;
};
BOOST_DESCRIBE_STRUCT(SessionStateWorking, (), ())

struct SessionStateNeedsYou {
    static constexpr std::string_view wireCase = "needsYou";
    NeedsYouReason reason = NeedsYouReason::input;
    bool operator==(const SessionStateNeedsYou&) const = default;
};
BOOST_DESCRIBE_STRUCT(SessionStateNeedsYou, (), (reason))

struct SessionStateIdle {
    static constexpr std::string_view wireCase = "idle";
    bool operator==(const SessionStateIdle&) const = default;
};
BOOST_DESCRIBE_STRUCT(SessionStateIdle, (), ())

struct SessionStateDone {
    static constexpr std::string_view wireCase = "done";
    bool operator==(const SessionStateDone&) const = default;
};
BOOST_DESCRIBE_STRUCT(SessionStateDone, (), ())

struct SessionStateFailed {
    static constexpr std::string_view wireCase = "failed";
    bool operator==(const SessionStateFailed&) const = default;
};
BOOST_DESCRIBE_STRUCT(SessionStateFailed, (), ())

struct SessionStateUnknown {
    static constexpr std::string_view wireCase = "unknown";
    bool operator==(const SessionStateUnknown&) const = default;
};
BOOST_DESCRIBE_STRUCT(SessionStateUnknown, (), ())

struct SessionState : std::variant<SessionStateWorking, SessionStateNeedsYou, SessionStateIdle, SessionStateDone,
                                   SessionStateFailed, SessionStateUnknown> {
    using variant::variant;
    using NeedsYouReason = nuvik::NeedsYouReason;

    static SessionState working() { return SessionStateWorking{}; }
    static SessionState needsYou(NeedsYouReason reason) { return SessionStateNeedsYou{reason}; }
    static SessionState idle() { return SessionStateIdle{}; }
    static SessionState done() { return SessionStateDone{}; }
    static SessionState failed() { return SessionStateFailed{}; }
    static SessionState unknown() { return SessionStateUnknown{}; }

    bool isNeedsYou() const { return std::holds_alternative<SessionStateNeedsYou>(*this); }
    // The reason, for a session that needs the user.
    std::optional<NeedsYouReason> needsYouReason() const {
        if (auto* n = std::get_if<SessionStateNeedsYou>(this)) return n->reason;
        return std::nullopt;
    }
};
NUVIK_WIRE_CODABLE(SessionState);

}  // namespace nuvik

template <> struct std::hash<nuvik::SessionState> {
    std::size_t operator()(const nuvik::SessionState& state) const noexcept {
        std::size_t h = state.index();
        if (auto reason = state.needsYouReason()) h = h * 31 + static_cast<std::size_t>(*reason) + 1;
        return h;
    }
};
