#include "nuvik/session/SessionParking.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(SessionParking)

bool SessionParking::hides(const SessionState& state, Date at) const {
    if (state.isNeedsYou()) return false;
    if (!until) return true;
    return *until > at;
}

}  // namespace nuvik
