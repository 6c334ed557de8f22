#include "Settings/KeepAwakeCommandRequest.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik::host {

NUVIK_WIRE_RECORD(KeepAwakeCommandRequest)

}  // namespace nuvik::host
