#include "nuvik/session/SessionState.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RAW_ENUM(NeedsYouReason)
NUVIK_WIRE_ENVELOPE(SessionState)

}  // namespace nuvik
