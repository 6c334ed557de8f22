#pragma once
// The model and effort confirmations an agent prints on its terminal after
// a switch command, read from the screen text.
#include <string>
#include <string_view>
#include <vector>

#include "nuvik/model/SessionModel.hpp"

namespace nuvik::host::ModelScreen {

// Screens larger than this are not parsed at all.
inline constexpr std::size_t maxScreenBytes = 196'608;

// Every confirmation on the screen, top first; empty for agents other than
// "claude", "codex" and "gemini". Escape sequences may surround the lines.
std::vector<SessionModel> confirmations(std::string_view screen, std::string_view agent);

}  // namespace nuvik::host::ModelScreen
