#include "nuvik/start/StartOptions.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(StartTarget)
NUVIK_WIRE_RECORD(RecentConversation)
NUVIK_WIRE_RECORD(StartOptions)

}  // namespace nuvik
