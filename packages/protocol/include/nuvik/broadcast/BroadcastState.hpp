#pragma once
// Which session rows may receive a broadcast now.
#include <optional>

#include "nuvik/session/SessionState.hpp"

namespace nuvik {

struct SessionSummary;

// The state shown for a recipient that can take a broadcast now: a row whose
// state is not guessed from the screen, with no approval pending, that text
// can be typed into, and whose agent waits for input or has stopped. Absent
// for any other row.
std::optional<SessionState> broadcastState(const SessionSummary& row);

}  // namespace nuvik
