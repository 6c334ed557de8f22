#include "Agents/AgentKind.hpp"

#include <array>
#include <utility>

namespace nuvik::host {

namespace {
constexpr std::array<std::pair<AgentKind, std::string_view>, 4> rawValues{{
    {AgentKind::claude, "claude"},
    {AgentKind::codex, "codex"},
    {AgentKind::opencode, "opencode"},
    {AgentKind::gemini, "gemini"},
}};
}  // namespace

std::string_view rawValue(AgentKind kind) {
    for (const auto& [candidate, raw] : rawValues)
        if (candidate == kind) return raw;
    return {};
}

std::optional<AgentKind> agentKind(std::string_view rawValue) {
    for (const auto& [kind, raw] : rawValues)
        if (raw == rawValue) return kind;
    return std::nullopt;
}

}  // namespace nuvik::host
