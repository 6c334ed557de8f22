#include "Devices/DeviceRecord.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik::host {
NUVIK_WIRE_RECORD(DeviceRecord)
}  // namespace nuvik::host
