#pragma once
// Switching a running agent's model or effort by typing its own slash
// command: which agents can, the exact command text, and whether a row is
// ready for it now.
#include <expected>
#include <set>
#include <string>
#include <string_view>

#include "nuvik/model/SessionModel.hpp"
#include "nuvik/session/SessionSummary.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik::host::ModelCommand {

// "claude", "codex" and "gemini", compared with a row's agent exactly.
const std::set<std::string, std::less<>>& supportedAgents();

// The text to type, without a line end.
std::expected<std::string, WireError> text(std::string_view agent, const ModelChange& change);

// Whether the row may offer the switch at all.
bool canSwitchLive(const SessionSummary& row);

// Whether the command may be typed into the row now.
std::expected<void, WireError> requireReady(const SessionSummary& row, std::string_view expectedAgent);

}  // namespace nuvik::host::ModelCommand
