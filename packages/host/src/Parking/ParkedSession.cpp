#include "Parking/ParkedSession.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik::host {
NUVIK_WIRE_RECORD(ParkedSession)
}  // namespace nuvik::host
