#include "nuvik/push/PushEnvironment.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RAW_ENUM(PushEnvironment)

}  // namespace nuvik
