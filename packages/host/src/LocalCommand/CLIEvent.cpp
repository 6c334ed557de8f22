#include "LocalCommand/CLIEvent.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik::host::LocalCommand {

NUVIK_WIRE_RECORD(CLIEvent)

}  // namespace nuvik::host::LocalCommand
