#include "LocalCommand/LocalTargets.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik::host::LocalCommand {

NUVIK_WIRE_RECORD(TargetsRequest)
NUVIK_WIRE_RECORD(Targets)

}  // namespace nuvik::host::LocalCommand
