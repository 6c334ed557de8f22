#pragma once
// The coding agent behind a process or a hook event. Where a kind becomes
// text (a session row's `agent`) the text is its raw value.
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace nuvik::host {

enum class AgentKind { claude, codex, opencode, gemini };

// "claude", "codex", "opencode", "gemini" (the Gemini executable is `agy`,
// but the kind keeps the name "gemini").
std::string_view rawValue(AgentKind kind);
// Exactly one of the four raw values, case-sensitive and untrimmed.
std::optional<AgentKind> agentKind(std::string_view rawValue);

}  // namespace nuvik::host

// Hashes like its raw value.
template <> struct std::hash<nuvik::host::AgentKind> {
    std::size_t operator()(nuvik::host::AgentKind kind) const noexcept {
        return std::hash<std::string_view>{}(nuvik::host::rawValue(kind));
    }
};
