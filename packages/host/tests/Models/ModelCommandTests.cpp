#include <gtest/gtest.h>

#include "Models/ModelCommand.hpp"
#include "nuvik/permission/PermissionRequest.hpp"

namespace nuvik::host {
namespace {

using Caps = SessionCapabilities;

const std::string badName =
    "Use 1–128 ASCII letters, digits, dots, underscores, slashes, colons or hyphens; start with a letter or digit.";
const std::string badStrictName =
    "Use 1–128 ASCII letters, digits, dots, underscores, slashes or hyphens; start with a letter or digit.";
const std::string unsupportedAgent = "Model switching is not supported for this agent.";
const std::string badEffort = "That effort level is not supported.";

ModelChange model(std::string value) { return ModelChange{ModelChangeField::model, std::move(value), false}; }
ModelChange effort(std::string value) { return ModelChange{ModelChangeField::effort, std::move(value), false}; }

// The text, or the refusal's code and message.
std::string commandFor(std::string_view agent, const ModelChange& change) {
    auto text = ModelCommand::text(agent, change);
    if (text) return *text;
    return std::string(rawValue(text.error().code)) + ": " + text.error().message;
}

TEST(ModelCommand, CommandTextsAndTheirRefusals) {
    struct Case {
        std::string agent;
        ModelChange change;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"claude", model("opus"), "/model opus"},
        {"claude", effort("max"), "/effort max"},
        {"codex", model("gpt-6-sol"), "/model gpt-6-sol"},
        {"codex", effort("ultra"), "/model --reasoning=ultra"},
        {"gemini", model("gemini-4-neon"), "/model gemini-4-neon"},
        {"gemini", effort("high"), "/effort high"},
        // The name rule comes first, for every agent.
        {"claude", model(std::string(129, 'a')), "refused: " + badName},
        {"claude", model(std::string(128, 'a')), "/model " + std::string(128, 'a')},
        {"claude", model("-opus"), "refused: " + badName},
        {"codex", model("a..b"), "refused: " + badName},
        {"codex", model("a//b"), "refused: " + badName},
        {"codex", model("a b"), "refused: " + badName},
        {"codex", model("models/"), "refused: " + badName},
        {"opencode", model("a b"), "refused: " + badName},
        {"opencode", model("opus"), "notSupported: " + unsupportedAgent},
        {"Claude", model("opus"), "notSupported: " + unsupportedAgent},
        // Colons: fine for Claude and Codex, not for Gemini, effort included.
        {"claude", model("bedrock:opus"), "/model bedrock:opus"},
        {"codex", model("provider:gpt"), "/model provider:gpt"},
        {"gemini", model("vertex:gemini"), "refused: " + badStrictName},
        {"gemini", effort("hi:gh"), "refused: " + badStrictName},
        {"claude", effort("ultra"), "refused: " + badEffort},
        {"gemini", effort("ultra"), "refused: " + badEffort},
        {"codex", effort("High"), "refused: " + badEffort},
        // No line end: the registry submits it.
        {"claude", model("sonnet"), "/model sonnet"},
    };
    for (const auto& c : cases) EXPECT_EQ(commandFor(c.agent, c.change), c.expected) << c.agent << " " << c.change.value;
}

SessionSummary row(std::string agent, SessionState state, Caps caps = Caps::sendText) {
    SessionSummary r;
    r.id = "s:1";
    r.agent = std::move(agent);
    r.state = std::move(state);
    r.capabilities = caps;
    return r;
}

TEST(ModelCommand, ReadinessOfARow) {
    const std::string changed = "The agent in this terminal changed. Reopen the session before switching.";
    const std::string readOnly = "This session is read-only. Connect to a writable terminal to switch models.";
    const std::string pending = "Resolve the pending request before switching model or effort.";
    const std::string codexWorking =
        "Wait for the agent's input prompt, or choose Interrupt and switch while it is working.";
    const std::string othersWorking = "Wait for the agent to finish its current turn before switching model or effort.";
    const std::string notAtPrompt = "Wait for the agent's input prompt before switching model or effort.";

    auto scoped = row("codex", SessionState::idle());
    scoped.codexConversationScope = UUID::random();
    auto withRequest = row("claude", SessionState::idle());
    withRequest.pendingPermission = PermissionRequest{};

    struct Case {
        std::string name;
        SessionSummary session;
        std::string expectedAgent;
        std::string refusal;  // "" when ready
        bool live;
    };
    const std::vector<Case> cases = {
        {"idle claude", row("claude", SessionState::idle()), "claude", "", true},
        {"codex at its prompt", row("codex", SessionState::needsYou(NeedsYouReason::input)), "codex", "", true},
        {"gemini idle", row("gemini", SessionState::idle()), "gemini", "", true},
        {"agent changed", row("codex", SessionState::idle()), "claude", changed, true},
        {"opencode", row("opencode", SessionState::idle()), "opencode", changed, false},
        {"no text input", row("claude", SessionState::idle(), Caps::readScreen), "claude", readOnly, false},
        {"conversation scope", scoped, "codex", readOnly, false},
        {"permission by state", row("claude", SessionState::needsYou(NeedsYouReason::permission)), "claude", pending,
         false},
        {"permission attached", withRequest, "claude", pending, false},
        {"codex working", row("codex", SessionState::working()), "codex", codexWorking, false},
        {"gemini working", row("gemini", SessionState::working()), "gemini", othersWorking, false},
        {"claude working", row("claude", SessionState::working()), "claude", othersWorking, false},
        {"question", row("claude", SessionState::needsYou(NeedsYouReason::question)), "claude", notAtPrompt, false},
        {"done", row("claude", SessionState::done()), "claude", notAtPrompt, false},
        {"failed", row("codex", SessionState::failed()), "codex", notAtPrompt, false},
        {"unknown", row("codex", SessionState::unknown()), "codex", notAtPrompt, false},
    };
    for (const auto& c : cases) {
        auto ready = ModelCommand::requireReady(c.session, c.expectedAgent);
        if (c.refusal.empty()) {
            EXPECT_TRUE(ready) << c.name;
        } else {
            ASSERT_FALSE(ready) << c.name;
            EXPECT_EQ(ready.error().code, WireErrorCode::refused) << c.name;
            EXPECT_EQ(ready.error().message, c.refusal) << c.name;
        }
        EXPECT_EQ(ModelCommand::canSwitchLive(c.session), c.live) << c.name;
    }
}

}  // namespace
}  // namespace nuvik::host
