#include "nuvik/terminal/TerminalSize.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(SizeOwner)
NUVIK_WIRE_ENVELOPE(SizeAction)

}  // namespace nuvik
