#include <string>

#include <gtest/gtest.h>

#include "Hooks/HookProgramOutput.hpp"

namespace nuvik::host {
namespace {

std::string body(const std::string& event, const std::string& extra = "") {
    return R"({"session_id":"s","hook_event_name":")" + event + "\"" + (extra.empty() ? "" : "," + extra) + "}";
}

std::string line(const std::string& status, const std::string& app) {
    return "\x1b]7501;" + status + ":app=" + app + "\x1b\\";
}

TEST(HookProgramOutput, EachEventWritesItsStatusLine) {
    struct Case {
        const char* agent;
        std::string event;
        std::string extra;
        std::optional<std::string> status;
    } cases[] = {
        {"claude", "SessionStart", "", "state=idle"},
        {"claude", "Interrupt", "", "state=idle"},
        {"claude", "PreToolUse", R"("tool_name":"AskUserQuestion")", "state=blocked:kind=question"},
        {"claude", "PreToolUse", R"("tool_name":"Bash")", "state=working"},
        {"claude", "PreToolUse", "", "state=working"},
        {"codex", "PermissionRequest", R"("tool_name":"request_user_input")", "state=blocked:kind=question"},
        {"codex", "PermissionRequest", R"("tool_name":"exec_command")", "state=blocked:kind=permission"},
        {"claude", "PermissionRequest", R"("tool_name":7)", "state=blocked:kind=permission"},
        {"claude", "Notification", R"("notification_type":"permission_prompt")", "state=blocked:kind=permission"},
        {"claude", "Notification", R"("notification_type":"idle_prompt")", "state=idle"},
        {"claude", "Notification", R"("notification_type":"elicitation_dialog")", "state=blocked:kind=question"},
        {"claude", "Notification", R"("notification_type":"elicitation_url_dialog")", "state=blocked:kind=question"},
        {"claude", "Notification", R"("notification_type":"auth_success")", std::nullopt},
        {"claude", "Notification", "", std::nullopt},
        {"claude", "PostToolUse", "", "state=working"},
        {"claude", "UserPromptSubmit", "", "state=working"},
        {"claude", "MessageDisplay", "", "state=working"},
        {"claude", "PermissionDenied", "", "state=working"},
        {"claude", "Stop", "", "state=done"},
        {"codex", "SessionEnd", "", "state=done"},
        {"claude", "StopFailure", "", "state=error"},
        {"claude", "SubagentStop", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string app = std::string(c.agent) == "claude" ? "claude-code" : "codex";
        const auto expected = c.status ? std::optional(line(*c.status, app)) : std::nullopt;
        EXPECT_EQ(HookProgramOutput::report(c.agent, c.event, body(c.event, c.extra)), expected) << c.event << c.extra;
    }
    EXPECT_EQ(HookProgramOutput::report("claude", "Notification", body("Notification", R"("notification_type":"permission_prompt")")),
              "\x1b]7501;state=blocked:kind=permission:app=claude-code\x1b\\");
}

TEST(HookProgramOutput, OnlyTheEventsOwnBodyOfAMainSessionIsReported) {
    EXPECT_EQ(HookProgramOutput::report("claude", "Stop", body("Stop", R"("agent_id":"a")")), std::nullopt);
    EXPECT_EQ(HookProgramOutput::report("codex", "Stop", body("Stop", R"("parent_thread_id":"t")")), std::nullopt);
    EXPECT_EQ(HookProgramOutput::report("claude", "Stop", body("Stop", R"("parent_session_id":null)")), std::nullopt);
    EXPECT_EQ(HookProgramOutput::report("claude", "Stop", body("SessionEnd")), std::nullopt);
    EXPECT_EQ(HookProgramOutput::report("claude", "Stop", "[]"), std::nullopt);
    EXPECT_EQ(HookProgramOutput::report("claude", "Stop", "not json"), std::nullopt);
    EXPECT_EQ(HookProgramOutput::report("opencode", "Stop", body("Stop")), std::nullopt);
    EXPECT_EQ(HookProgramOutput::report("Claude", "Stop", body("Stop")), std::nullopt);
    std::string large = body("Stop", R"("pad":"")");
    large.insert(large.size() - 2, std::string(2'097'153 - large.size(), ' '));
    EXPECT_EQ(HookProgramOutput::report("claude", "Stop", large), std::nullopt);
    large.erase(large.size() - 3, 1);
    EXPECT_TRUE(HookProgramOutput::report("claude", "Stop", large));
    // The status alone only looks at the event and the tool.
    EXPECT_EQ(HookProgramOutput::status("codex", "Stop", "not json"), line("state=done", "codex"));
    EXPECT_EQ(HookProgramOutput::status("gemini", "Stop", body("Stop")), std::nullopt);
}

}  // namespace
}  // namespace nuvik::host
