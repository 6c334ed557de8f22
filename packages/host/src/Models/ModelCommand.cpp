#include "Models/ModelCommand.hpp"

#include <algorithm>

#include "nuvik/permission/SessionSummary+Permission.hpp"

namespace nuvik::host::ModelCommand {

namespace {

WireError refused(std::string message) { return WireError(WireErrorCode::refused, std::move(message)); }

bool isReadyState(const SessionState& state) {
    if (std::holds_alternative<SessionStateIdle>(state)) return true;
    return state.needsYouReason() == NeedsYouReason::input;
}

bool isWritable(const SessionSummary& row) {
    return row.capabilities.contains(SessionCapabilities::sendText) && !row.codexConversationScope;
}

bool promptPending(const SessionSummary& row) { return row.pendingPermission || isPermissionPending(row); }

}  // namespace

const std::set<std::string, std::less<>>& supportedAgents() {
    static const std::set<std::string, std::less<>> agents{"claude", "codex", "gemini"};
    return agents;
}

std::expected<std::string, WireError> text(std::string_view agent, const ModelChange& change) {
    if (!ModelChange::validName(change.value))
        return std::unexpected(refused("Use 1–128 ASCII letters, digits, dots, underscores, slashes, colons or "
                                       "hyphens; start with a letter or digit."));
    if (!supportedAgents().contains(agent))
        return std::unexpected(
            WireError(WireErrorCode::notSupported, "Model switching is not supported for this agent."));
    if (agent == "gemini" && !ModelChange::validStrictName(change.value))
        return std::unexpected(refused("Use 1–128 ASCII letters, digits, dots, underscores, slashes or hyphens; "
                                       "start with a letter or digit."));
    if (change.field == ModelChangeField::effort) {
        const auto& efforts = ModelChange::efforts(agent);
        if (std::find(efforts.begin(), efforts.end(), change.value) == efforts.end())
            return std::unexpected(refused("That effort level is not supported."));
        if (agent == "codex") return "/model --reasoning=" + change.value;
        return "/effort " + change.value;
    }
    return "/model " + change.value;
}

bool canSwitchLive(const SessionSummary& row) {
    return supportedAgents().contains(row.agent) && isWritable(row) && !promptPending(row) && isReadyState(row.state);
}

std::expected<void, WireError> requireReady(const SessionSummary& row, std::string_view expectedAgent) {
    if (!supportedAgents().contains(row.agent) || row.agent != expectedAgent)
        return std::unexpected(refused("The agent in this terminal changed. Reopen the session before switching."));
    if (!isWritable(row))
        return std::unexpected(refused("This session is read-only. Connect to a writable terminal to switch models."));
    if (promptPending(row)) return std::unexpected(refused("Resolve the pending request before switching model or effort."));
    if (isReadyState(row.state)) return {};
    if (std::holds_alternative<SessionStateWorking>(row.state)) {
        if (row.agent == "codex")
            return std::unexpected(refused(
                "Wait for the agent's input prompt, or choose Interrupt and switch while it is working."));
        return std::unexpected(refused("Wait for the agent to finish its current turn before switching model or effort."));
    }
    return std::unexpected(refused("Wait for the agent's input prompt before switching model or effort."));
}

}  // namespace nuvik::host::ModelCommand
