#include "nuvik/session/StatusSource.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RAW_ENUM(StatusSource)

}  // namespace nuvik
