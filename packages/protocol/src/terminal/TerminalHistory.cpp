#include "nuvik/terminal/TerminalHistory.hpp"

#include <algorithm>

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(TerminalHistoryCursor)
NUVIK_WIRE_RECORD(TerminalHistory)

bool TerminalHistoryCursor::isValid() const { return instance.size() == 64 && offset != 0; }

bool TerminalHistory::isBounded() const {
    if (older && !older->isValid()) return false;
    if (static_cast<std::int64_t>(text.size()) > maxBytes) return false;
    return std::count(text.begin(), text.end(), '\n') < maxRows;
}

}  // namespace nuvik
