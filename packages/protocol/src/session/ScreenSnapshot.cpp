#include "nuvik/session/ScreenSnapshot.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(ScreenSnapshot)

}  // namespace nuvik
