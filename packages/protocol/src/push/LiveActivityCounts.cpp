#include "nuvik/push/LiveActivityCounts.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(LiveActivityCounts)

void LiveActivityCounts::add(const SessionState& state) {
    if (std::holds_alternative<SessionStateWorking>(state)) ++working;
    else if (state.isNeedsYou()) ++needsYou;
}

LiveActivityCounts LiveActivityCounts::fromStates(std::span<const SessionState> states) {
    LiveActivityCounts counts;
    for (const auto& state : states) counts.add(state);
    return counts;
}

}  // namespace nuvik
