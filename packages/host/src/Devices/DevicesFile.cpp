#include "Devices/DevicesFile.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik::host {
NUVIK_WIRE_RECORD(DevicesFile)
}  // namespace nuvik::host
