#include "LocalCommand/LocalCommandFailure.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik::host::LocalCommand {

NUVIK_WIRE_RECORD(Failure)

}  // namespace nuvik::host::LocalCommand
