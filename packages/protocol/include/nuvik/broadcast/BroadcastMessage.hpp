#pragma once
// Which texts may be typed into several agent terminals at once. A broadcast
// is an ordinary chat message: nothing that could answer a dialog on screen
// or make an agent run a command.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nuvik::BroadcastMessage {

// UTF-8 bytes; every rule refuses a longer text.
inline constexpr std::size_t maxBytes = 32'768;

inline constexpr std::string_view dialogAnswerReason =
    "A single character, number or confirmation could answer a dialog. Write a message instead.";
inline constexpr std::string_view commandPrefixReason = "Use an ordinary message. This prefix can run a command.";

inline constexpr std::array<std::string_view, 20> confirmationWords{
    "yes",    "no",      "y",      "n",     "ok",         "okay",         "allow",        "deny",
    "approve", "reject", "confirm", "cancel", "always",    "never",        "accept",       "decline",
    "allow once", "allow always", "always allow", "yes, allow"};

bool isValid(std::string_view text);
std::optional<std::string> contentWarning(std::string_view text);
bool looksLikeDialogAnswer(std::string_view text);

}  // namespace nuvik::BroadcastMessage
