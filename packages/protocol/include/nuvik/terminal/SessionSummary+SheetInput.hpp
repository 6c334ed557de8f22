#pragma once
// Whether a session row may be offered the key sheet.
#include "nuvik/session/SessionSummary.hpp"
#include "nuvik/terminal/TerminalKey.hpp"

namespace nuvik {

inline bool acceptsSheetInput(const SessionSummary& row) {
    return acceptsSheetInput(row.pendingPermission.has_value(), row.state, row.capabilities);
}

}  // namespace nuvik
