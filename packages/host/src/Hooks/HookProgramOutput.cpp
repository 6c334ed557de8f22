#include "Hooks/HookProgramOutput.hpp"

#include <nlohmann/json.hpp>

namespace nuvik::host::HookProgramOutput {

namespace {

using Json = nlohmann::json;

std::optional<Json> object(std::string_view payload) {
    if (payload.size() > maximumPayloadBytes) return std::nullopt;
    Json parsed = Json::parse(payload, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

std::optional<std::string> stringMember(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::string_view> statusTextOf(std::string_view event, const std::optional<Json>& body) {
    const auto tool = body ? stringMember(*body, "tool_name") : std::nullopt;
    const bool question = tool && isQuestionTool(*tool);
    if (event == "SessionStart" || event == "Interrupt") return "state=idle";
    if (event == "PreToolUse") return question ? "state=blocked:kind=question" : "state=working";
    if (event == "PermissionRequest") return question ? "state=blocked:kind=question" : "state=blocked:kind=permission";
    if (event == "Notification") {
        const auto type = body ? stringMember(*body, "notification_type") : std::nullopt;
        if (type == "permission_prompt") return "state=blocked:kind=permission";
        if (type == "idle_prompt") return "state=idle";
        if (type == "elicitation_dialog" || type == "elicitation_url_dialog") return "state=blocked:kind=question";
        return std::nullopt;
    }
    if (event == "PostToolUse" || event == "UserPromptSubmit" || event == "MessageDisplay" ||
        event == "PermissionDenied")
        return "state=working";
    if (event == "Stop" || event == "SessionEnd") return "state=done";
    if (event == "StopFailure") return "state=error";
    return std::nullopt;
}

std::optional<std::string> sequence(std::string_view agent, std::string_view event, const std::optional<Json>& body) {
    std::string_view app;
    if (agent == "claude") app = "claude-code";
    else if (agent == "codex") app = "codex";
    else return std::nullopt;
    auto text = statusTextOf(event, body);
    if (!text) return std::nullopt;
    return "\x1b]7501;" + std::string(*text) + ":app=" + std::string(app) + "\x1b\\";
}

}  // namespace

bool isQuestionTool(std::string_view tool) { return tool == "AskUserQuestion" || tool == "request_user_input"; }

std::optional<std::string> status(std::string_view agent, std::string_view event, std::string_view payload) {
    return sequence(agent, event, object(payload));
}

std::optional<std::string> report(std::string_view agent, std::string_view event, std::string_view payload) {
    if (agent != "claude" && agent != "codex") return std::nullopt;
    auto body = object(payload);
    if (!body) return std::nullopt;
    if (stringMember(*body, "hook_event_name") != event) return std::nullopt;
    for (const char* key : {"agent_id", "parent_session_id", "parent_thread_id"})
        if (body->contains(key)) return std::nullopt;
    return sequence(agent, event, body);
}

}  // namespace nuvik::host::HookProgramOutput
