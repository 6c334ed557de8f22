#include "nuvik/status/HostStatus.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(HostPower)
NUVIK_WIRE_RECORD(HostStatus)

}  // namespace nuvik
