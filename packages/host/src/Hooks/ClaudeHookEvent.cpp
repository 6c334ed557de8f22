#include "Hooks/ClaudeHookEvent.hpp"

#include <array>
#include <map>

#include <nlohmann/json.hpp>

#include "Hooks/HookBodyFields.hpp"
#include "Transcripts/ActivityLine.hpp"
#include "nuvik/model/SessionModel.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {

namespace {

// The payload-less event names, built once.
const std::map<std::string, ClaudeHookEvent::Kind, std::less<>>& eventKinds() {
    static const std::map<std::string, ClaudeHookEvent::Kind, std::less<>> kinds{
        {"Stop", hookevent::stop{}},
        {"StopFailure", hookevent::stopFailure{}},
        {"PostToolUse", hookevent::postToolUse{}},
        {"PreToolUse", hookevent::preToolUse{}},
        {"PermissionDenied", hookevent::permissionDenied{}},
        {"SessionStart", hookevent::sessionStart{}},
        {"SessionEnd", hookevent::sessionEnd{}},
        {"UserPromptSubmit", hookevent::userPromptSubmit{}},
    };
    return kinds;
}

// Length in bytes of the line break (U+000A to U+000D, U+0085, U+2028,
// U+2029) that starts `text`, or 0.
std::size_t lineBreakAt(std::string_view text) {
    if (text.empty()) return 0;
    const auto c = static_cast<unsigned char>(text[0]);
    if (c >= 0x0A && c <= 0x0D) return 1;
    if (text.starts_with("\xC2\x85")) return 2;
    if (text.starts_with("\xE2\x80\xA8") || text.starts_with("\xE2\x80\xA9")) return 3;
    return 0;
}

// The first line that is not empty; a text of line breaks alone stays whole.
std::string_view firstNonEmptyLine(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        std::size_t breakBytes = 0;
        while (end < text.size() && (breakBytes = lineBreakAt(text.substr(end))) == 0) ++end;
        if (end > start) return text.substr(start, end - start);
        if (end >= text.size()) break;
        start = end + breakBytes;
    }
    return text;
}

template <class T> bool is(const ClaudeHookEvent::Kind& kind) { return std::holds_alternative<T>(kind); }

}  // namespace

ClaudeHookEvent ClaudeHookEvent::make(std::string sessionID, std::optional<std::string> cwd, Kind kind,
                                      std::optional<std::string> toolName, std::optional<std::string> toolSummary) {
    ClaudeHookEvent event;
    event.sessionID = std::move(sessionID);
    event.cwd = std::move(cwd);
    event.kind = std::move(kind);
    event.toolName = std::move(toolName);
    event.toolSummary = std::move(toolSummary);
    return event;
}

std::expected<ClaudeHookEvent, HookParseError> ClaudeHookEvent::parse(std::string_view body) {
    namespace F = HookBodyFields;
    auto object = F::object(body, maximumBodyBytes);
    if (!object) return std::unexpected(object.error());
    const auto& o = *object;

    std::optional<std::string> sessionID, eventName, agentID, parentSession, parentThread, cwd, toolName,
        notificationType, messageID, delta;
    std::optional<JSONValue> model, toolInput;
    std::optional<std::int64_t> index;
    std::optional<bool> final;
    const bool typed = F::read(o, "session_id", sessionID) && F::read(o, "hook_event_name", eventName) &&
                       F::read(o, "agent_id", agentID) && F::read(o, "parent_session_id", parentSession) &&
                       F::read(o, "parent_thread_id", parentThread) && F::read(o, "cwd", cwd) &&
                       F::read(o, "model", model) && F::read(o, "tool_name", toolName) &&
                       F::read(o, "notification_type", notificationType) && F::read(o, "tool_input", toolInput) &&
                       F::read(o, "message_id", messageID) && F::read(o, "index", index) &&
                       F::read(o, "final", final) && F::read(o, "delta", delta);
    if (!typed || !sessionID || !eventName || sessionID->empty()) return std::unexpected(HookParseError::malformed);

    ClaudeHookEvent event;
    const std::string& name = *eventName;
    if (name == "Notification") {
        std::optional<std::string> type;
        if (notificationType) type = text::prefixGraphemes(*notificationType, maxNameCharacters);
        event.kind = hookevent::notification{std::move(type)};
    } else if (name == "MessageDisplay") {
        MessageDisplayBatch batch;
        if (messageID) batch.messageID = text::prefixGraphemes(*messageID, maxSessionIDCharacters);
        batch.index = (index && *index >= 0) ? *index : 0;
        batch.final = final.value_or(false);
        if (delta) batch.delta = std::string(text::suffixGraphemes(*delta, maxDeltaCharacters));
        event.kind = hookevent::messageDisplay{std::move(batch)};
    } else if (auto found = eventKinds().find(name); found != eventKinds().end()) {
        event.kind = found->second;
    } else {
        event.kind = hookevent::other{text::prefixGraphemes(name, maxNameCharacters)};
    }

    event.sessionID = text::prefixGraphemes(*sessionID, maxSessionIDCharacters);
    if (cwd) event.cwd = text::prefixGraphemes(*cwd, maxCwdCharacters);
    if (toolName) event.toolName = text::prefixGraphemes(*toolName, maxToolNameCharacters);
    if (is<hookevent::preToolUse>(event.kind) && toolInput) event.toolSummary = summary(*toolInput);
    if (is<hookevent::sessionStart>(event.kind) && model) {
        auto modelName = model->stringValue();
        if (modelName && ModelChange::validName(*modelName)) event.sessionStartModel = std::move(modelName);
    }
    event.root = !agentID && !parentSession && !parentThread;
    return event;
}

std::optional<SessionState> ClaudeHookEvent::state() const {
    struct Visitor {
        std::optional<SessionState> operator()(const hookevent::notification& n) const {
            if (!n.type) return std::nullopt;
            if (*n.type == "permission_prompt") return SessionState::needsYou(NeedsYouReason::permission);
            if (*n.type == "elicitation_dialog" || *n.type == "elicitation_url_dialog")
                return SessionState::needsYou(NeedsYouReason::question);
            if (*n.type == "idle_prompt") return SessionState::idle();
            return std::nullopt;
        }
        std::optional<SessionState> operator()(const hookevent::messageDisplay&) const { return SessionState::working(); }
        std::optional<SessionState> operator()(const hookevent::stop&) const { return SessionState::idle(); }
        std::optional<SessionState> operator()(const hookevent::stopFailure&) const { return SessionState::failed(); }
        std::optional<SessionState> operator()(const hookevent::postToolUse&) const { return SessionState::working(); }
        std::optional<SessionState> operator()(const hookevent::preToolUse&) const { return SessionState::working(); }
        std::optional<SessionState> operator()(const hookevent::permissionDenied&) const {
            return SessionState::working();
        }
        std::optional<SessionState> operator()(const hookevent::sessionStart&) const { return SessionState::idle(); }
        std::optional<SessionState> operator()(const hookevent::sessionEnd&) const { return SessionState::done(); }
        std::optional<SessionState> operator()(const hookevent::userPromptSubmit&) const {
            return SessionState::working();
        }
        std::optional<SessionState> operator()(const hookevent::other&) const { return std::nullopt; }
    };
    return std::visit(Visitor{}, kind);
}

HookActivity ClaudeHookEvent::activity() const {
    if (is<hookevent::preToolUse>(kind))
        return HookActivity::set(ActivityLine::tool(toolName.value_or("tool"), toolSummary.value_or("")));
    if (is<hookevent::stop>(kind) || is<hookevent::stopFailure>(kind) || is<hookevent::sessionStart>(kind) ||
        is<hookevent::sessionEnd>(kind) || is<hookevent::userPromptSubmit>(kind))
        return HookActivity::clear();
    return HookActivity::keep();
}

HookClears ClaudeHookEvent::clears() const {
    if (is<hookevent::stop>(kind) || is<hookevent::stopFailure>(kind) || is<hookevent::sessionEnd>(kind) ||
        is<hookevent::userPromptSubmit>(kind))
        return hookclears::all{};
    if (is<hookevent::postToolUse>(kind) || is<hookevent::permissionDenied>(kind)) {
        if (toolName) return hookclears::tool{*toolName};
        return hookclears::none{};
    }
    return hookclears::none{};
}

bool ClaudeHookEvent::atInputPrompt() const {
    if (!root) return false;
    if (is<hookevent::stop>(kind)) return true;
    const auto* n = std::get_if<hookevent::notification>(&kind);
    return n && n->type == "idle_prompt";
}

std::string ClaudeHookEvent::summary(const JSONValue& input) {
    static constexpr std::array<std::string_view, 10> members{"command", "cmd",     "file_path",   "path",  "notebook_path",
                                                             "pattern", "url", "query", "description", "skill"};
    if (!input.isObject()) return {};
    for (auto name : members) {
        const JSONValue* member = input[name];
        if (!member) continue;
        auto text = member->stringValue();
        if (!text || text->empty()) continue;
        return text::prefixGraphemes(firstNonEmptyLine(*text), maxSummaryCharacters);
    }
    return {};
}

}  // namespace nuvik::host
