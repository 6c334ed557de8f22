#include "Devices/CodesFile.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik::host {
NUVIK_WIRE_RECORD(CodesFile)
}  // namespace nuvik::host
