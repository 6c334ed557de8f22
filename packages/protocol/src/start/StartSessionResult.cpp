#include "nuvik/start/StartSessionResult.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(StartSessionResult)

}  // namespace nuvik
