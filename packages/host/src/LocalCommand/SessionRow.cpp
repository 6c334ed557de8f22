#include "LocalCommand/SessionRow.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik::host::LocalCommand {

NUVIK_WIRE_RECORD(SessionRow)

}  // namespace nuvik::host::LocalCommand
