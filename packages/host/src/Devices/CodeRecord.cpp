#include "Devices/CodeRecord.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik::host {
NUVIK_WIRE_RECORD(CodeRecord)
}  // namespace nuvik::host
