#pragma once
// The content of a host's Live Activity: sessions working and waiting.
#include <cstdint>
#include <span>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/session/SessionState.hpp"

namespace nuvik {

struct LiveActivityCounts {
    std::int64_t working = 0;
    std::int64_t needsYou = 0;  // any reason

    static LiveActivityCounts fromStates(std::span<const SessionState> states);
    template <class Range> static LiveActivityCounts fromStates(const Range& states) {
        LiveActivityCounts counts;
        for (const SessionState& state : states) counts.add(state);
        return counts;
    }

    bool operator==(const LiveActivityCounts&) const = default;

private:
    void add(const SessionState& state);
};
BOOST_DESCRIBE_STRUCT(LiveActivityCounts, (), (working, needsYou))
NUVIK_WIRE_CODABLE(LiveActivityCounts);

}  // namespace nuvik
