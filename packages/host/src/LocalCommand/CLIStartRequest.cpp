#include "LocalCommand/CLIStartRequest.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik::host::LocalCommand {

NUVIK_WIRE_RECORD(CLIStartRequest)

}  // namespace nuvik::host::LocalCommand
