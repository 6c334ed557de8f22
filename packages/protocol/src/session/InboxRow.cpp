#include "nuvik/session/InboxRow.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(InboxRow)

}  // namespace nuvik
