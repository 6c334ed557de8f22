#include "Automations/AutomationCLIMessages.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik::host {

NUVIK_WIRE_ENVELOPE(AutomationCLIRequest)
NUVIK_WIRE_ENVELOPE(AutomationCLIResponse)

}  // namespace nuvik::host
