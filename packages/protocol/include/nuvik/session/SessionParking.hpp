#pragma once
// A parked (snoozed) session: out of the inbox until `until`, or with no end,
// and back as soon as it needs the user.
#include <functional>
#include <optional>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/session/SessionState.hpp"

namespace nuvik {

struct SessionParking {
    // When the session was parked; no rule reads it.
    Date since{};
    // When the parking ends by itself; absent: only unparking or a need of the
    // user ends it.
    std::optional<Date> until;

    // Whether a session in `state` with this parking is out of sight at `at`.
    // A session that needs the user is always shown; the parking ends exactly
    // at `until`. Dates compare at full precision.
    bool hides(const SessionState& state, Date at) const;

    bool operator==(const SessionParking&) const = default;
};
BOOST_DESCRIBE_STRUCT(SessionParking, (), (since, until))
NUVIK_WIRE_CODABLE(SessionParking);

}  // namespace nuvik

template <> struct std::hash<nuvik::SessionParking> {
    std::size_t operator()(const nuvik::SessionParking& p) const noexcept {
        std::size_t h = std::hash<long long>{}(p.since.time_since_epoch().count());
        h = h * 31 + (p.until ? 1 : 0);
        if (p.until) h = h * 31 + std::hash<long long>{}(p.until->time_since_epoch().count());
        return h;
    }
};
