#pragma once
// The texts the command line shows of a session.
#include <string>
#include <string_view>

#include "nuvik/session/SessionState.hpp"

namespace nuvik::host::LocalCommand {

// The text without terminal escape sequences (CSI, then OSC) and without
// control characters other than the line feed, so a title cannot drive the
// terminal that prints it.
std::string plain(std::string_view text);

// "working", "idle", ... or "needs-you:" and the reason.
std::string state(const SessionState& state);

}  // namespace nuvik::host::LocalCommand
