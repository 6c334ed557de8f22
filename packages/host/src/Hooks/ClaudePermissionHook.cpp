#include "Hooks/ClaudePermissionHook.hpp"

#include <nlohmann/json.hpp>

#include "Hooks/HookBodyFields.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {

namespace {

JSONValue reply(JSONValue decision) {
    return JSONValue(JSONValue::Object{
        {"hookSpecificOutput",
         JSONValue(JSONValue::Object{{"decision", std::move(decision)}, {"hookEventName", "PermissionRequest"}})}});
}

}  // namespace

class ClaudePermissionHook::Held final : public PermissionHook {
public:
    explicit Held(ClaudePermissionHook hook) : hook_(std::move(hook)) {}
    std::string sessionID() const override { return hook_.sessionID; }
    std::optional<std::string> cwd() const override { return hook_.cwd; }
    HookApproval approval(AgentKind agent, const std::optional<std::string>& payload, Date now) const override {
        return hook_.approval(agent, payload, now);
    }
    std::expected<std::string, HookReplyError> responseBody(const PermissionDecision& decision,
                                                            AgentKind agent) const override {
        return hook_.responseBody(decision, agent);
    }

private:
    ClaudePermissionHook hook_;
};

std::shared_ptr<const PermissionHook> ClaudePermissionHook::held(ClaudePermissionHook hook) {
    return std::make_shared<const Held>(std::move(hook));
}

ClaudePermissionHook ClaudePermissionHook::make(std::string sessionID, std::optional<std::string> cwd,
                                                std::string toolName, JSONValue toolInput,
                                                std::optional<std::string> permissionMode) {
    ClaudePermissionHook hook;
    hook.sessionID = std::move(sessionID);
    hook.cwd = std::move(cwd);
    hook.toolNameComplete = text::graphemeCount(toolName) <= maxToolNameCharacters;
    hook.toolName = hook.toolNameComplete ? std::move(toolName) : text::prefixGraphemes(toolName, maxToolNameCharacters);
    hook.toolInput = std::move(toolInput);
    hook.permissionMode = std::move(permissionMode);
    return hook;
}

std::expected<ClaudePermissionHook, HookParseError> ClaudePermissionHook::parse(std::string_view body) {
    namespace F = HookBodyFields;
    if (body.size() > maximumBodyBytes) return std::unexpected(HookParseError::tooLarge);
    if (!text::isValidUTF8(body)) return std::unexpected(HookParseError::malformed);
    auto object = F::object(body, maximumBodyBytes);
    if (!object) return std::unexpected(object.error());
    const auto& o = *object;

    std::optional<std::string> sessionID, toolName, cwd, eventName, mode;
    std::optional<JSONValue> toolInput;
    const bool typed = F::read(o, "session_id", sessionID) && F::read(o, "tool_name", toolName) &&
                       F::read(o, "cwd", cwd) && F::read(o, "hook_event_name", eventName) &&
                       F::read(o, "permission_mode", mode) && F::read(o, "tool_input", toolInput);
    // A required key must be there; null is a value only for the tool input.
    if (!typed || !sessionID || !toolName || !F::has(o, "tool_input")) return std::unexpected(HookParseError::malformed);
    if (eventName && *eventName != "PermissionRequest") return std::unexpected(HookParseError::wrongEvent);
    if (sessionID->empty() || text::graphemeCount(*sessionID) > maxSessionIDCharacters || toolName->empty())
        return std::unexpected(HookParseError::malformed);

    std::optional<std::string> folder;
    if (cwd) folder = text::prefixGraphemes(*cwd, maxCwdCharacters);
    std::optional<std::string> permissionMode;
    if (mode) permissionMode = text::prefixGraphemes(*mode, maxPermissionModeCharacters);
    return make(std::move(*sessionID), std::move(folder), std::move(*toolName),
                toolInput ? std::move(*toolInput) : JSONValue(JSONValue::Null{}), std::move(permissionMode));
}
// The decision as the reply line; only a tool input made in code with text
// that is not UTF-8 cannot be written, and the agent never gets half a reply.
static std::expected<std::string, HookReplyError> replyBody(JSONValue::Object decision) {
    std::string body = reply(JSONValue(std::move(decision))).compactText();
    if (body.empty())
        return std::unexpected(
            HookReplyError(WireError(WireErrorCode::refused, "The reply for this request cannot be written.")));
    return body;
}

std::expected<std::string, HookReplyError> ClaudePermissionHook::responseBody(const PermissionDecision& decision,
                                                                              AgentKind agent) const {
    const bool claude = agent == AgentKind::claude;
    if (std::holds_alternative<PermissionDecisionAllow>(decision)) {
        if (claude && toolName == questionTool) return std::unexpected(HookReplyError(HookAnswerError::needsAnswer));
        if (claude && toolName == "ExitPlanMode")
            return replyBody(JSONValue::Object{{"behavior", "allow"}, {"updatedInput", toolInput}});
        return replyBody(JSONValue::Object{{"behavior", "allow"}});
    }
    if (const auto* deny = std::get_if<PermissionDecisionDeny>(&decision)) {
        const std::string message = text::validUTF8(deny->message.value_or(std::string(defaultDenyMessage)));
        return replyBody(
            JSONValue::Object{{"behavior", "deny"}, {"message", WireLimits::truncate(message, maxDenyMessageCharacters)}});
    }
    const std::string& answer = std::holds_alternative<PermissionDecisionAnswer>(decision)
                                    ? std::get<PermissionDecisionAnswer>(decision)._0
                                    : std::get<PermissionDecisionCustomAnswer>(decision)._0;
    auto question = claude ? singleQuestion() : std::nullopt;
    if (!question) return std::unexpected(HookReplyError(HookAnswerError::notAQuestion));
    if (answer.size() > maxAnswerBytes)
        return std::unexpected(HookReplyError(WireError(WireErrorCode::refused, std::string(answerTooLong))));
    JSONValue::Object updated;
    if (const auto* input = toolInput.objectValue()) updated = *input;
    updated.insert_or_assign("answers", JSONValue(JSONValue::Object{{question->text, text::validUTF8(answer)}}));
    return replyBody(JSONValue::Object{{"behavior", "allow"}, {"updatedInput", std::move(updated)}});
}

}  // namespace nuvik::host
