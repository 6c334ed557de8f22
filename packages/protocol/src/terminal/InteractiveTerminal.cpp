#include "nuvik/terminal/InteractiveTerminal.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(TerminalSelection)
NUVIK_WIRE_RECORD(TerminalTurn)
NUVIK_WIRE_RECORD(TerminalGrid)
NUVIK_WIRE_RECORD(TerminalUpdate)

namespace {
const coding::RawTable<TerminalCloseReason>& closeReasons() {
    static const coding::RawTable<TerminalCloseReason> table{
        {TerminalCloseReason::busy, "busy"},
        {TerminalCloseReason::expired, "expired"},
        {TerminalCloseReason::rateLimited, "rateLimited"},
        {TerminalCloseReason::unsupported, "unsupported"},
        {TerminalCloseReason::timeout, "timeout"},
    };
    return table;
}
}  // namespace

std::string_view rawValue(TerminalCloseReason reason) { return coding::rawValueIn(closeReasons(), reason); }

std::optional<TerminalCloseReason> parseRawValue(std::string_view raw, TerminalCloseReason*) {
    return coding::caseIn(closeReasons(), raw);
}

std::uint16_t closeCode(TerminalCloseReason reason) { return reason == TerminalCloseReason::timeout ? 1001 : 1008; }

}  // namespace nuvik
