#include "Devices/StoredActivityToken.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik::host {
NUVIK_WIRE_RECORD(StoredActivityToken)
}  // namespace nuvik::host
