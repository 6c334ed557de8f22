#include <string>

#include <gtest/gtest.h>

#include "Hooks/ClaudePermissionHook.hpp"

namespace nuvik::host {
namespace {

ClaudePermissionHook hookOf(const std::string& body) {
    auto hook = ClaudePermissionHook::parse(body);
    EXPECT_TRUE(hook.has_value()) << body;
    return hook.value_or(ClaudePermissionHook{});
}

ClaudePermissionHook hookFor(const std::string& tool, const std::string& input) {
    return ClaudePermissionHook::make("s", std::nullopt, tool, *JSONValue::decode(input), std::nullopt);
}

std::string reply(const std::string& decision) {
    return R"({"hookSpecificOutput":{"decision":)" + decision + R"(,"hookEventName":"PermissionRequest"}})";
}

TEST(ClaudePermissionHook, ParsesTheRequestBody) {
    const auto hook = hookOf(
        R"({"session_id":"s","tool_name":"Bash","tool_input":{"command":"ls"},"cwd":"/w","permission_mode":"plan","extra":1})");
    EXPECT_EQ(hook.sessionID, "s");
    EXPECT_EQ(hook.toolName, "Bash");
    EXPECT_TRUE(hook.toolNameComplete);
    EXPECT_EQ(hook.toolInput, *JSONValue::decode(R"({"command":"ls"})"));
    EXPECT_EQ(hook.cwd, "/w");
    EXPECT_EQ(hook.permissionMode, "plan");
    EXPECT_TRUE(hookOf(R"({"session_id":"s","tool_name":"Bash","tool_input":null})").toolInput.isNull());
    EXPECT_TRUE(ClaudePermissionHook::parse(
                    R"({"session_id":"s","tool_name":"B","tool_input":1,"hook_event_name":"PermissionRequest"})")
                    .has_value());
    EXPECT_EQ(hookOf(R"({"session_id":"s","tool_name":"B","tool_input":1,"cwd":null})").cwd, std::nullopt);
}

TEST(ClaudePermissionHook, RefusesBodiesThatAreNotPermissionRequests) {
    const std::string s257(257, 's');
    struct Case {
        std::string body;
        HookParseError error;
    } cases[] = {
        {R"({"session_id":"s","tool_name":"B","tool_input":1,"hook_event_name":"PreToolUse"})",
         HookParseError::wrongEvent},
        {R"({"session_id":"s","tool_name":"B"})", HookParseError::malformed},
        {R"({"session_id":")" + s257 + R"(","tool_name":"B","tool_input":1})", HookParseError::malformed},
        {R"({"session_id":"","tool_name":"B","tool_input":1})", HookParseError::malformed},
        {R"({"session_id":"s","tool_name":"","tool_input":1})", HookParseError::malformed},
        {R"({"session_id":"s","tool_name":null,"tool_input":1})", HookParseError::malformed},
        {R"({"session_id":"s","tool_name":"B","tool_input":1,"cwd":7})", HookParseError::malformed},
        {R"({"session_id":"s","tool_name":"B","tool_input":1,"permission_mode":true})", HookParseError::malformed},
        {"{\"session_id\":\"s\xff\",\"tool_name\":\"B\",\"tool_input\":1}", HookParseError::malformed},
        {"[]", HookParseError::malformed},
        {"", HookParseError::malformed},
    };
    for (const auto& c : cases) {
        auto result = ClaudePermissionHook::parse(c.body);
        ASSERT_FALSE(result.has_value()) << c.body;
        EXPECT_EQ(result.error(), c.error) << c.body;
    }
    const std::string large = R"({"session_id":"s","tool_name":"B","tool_input":")" + std::string(2'097'152, 'x') + "\"}";
    EXPECT_EQ(ClaudePermissionHook::parse(large).error(), HookParseError::tooLarge);
}

TEST(ClaudePermissionHook, CutsALongToolNameAndSaysSo) {
    const auto hook = hookOf(R"({"session_id":"s","tool_name":")" + std::string(200, 't') + R"(","tool_input":{}})");
    EXPECT_EQ(hook.toolName, std::string(128, 't'));
    EXPECT_FALSE(hook.toolNameComplete);
    EXPECT_TRUE(hookOf(R"({"session_id":"s","tool_name":")" + std::string(128, 't') + R"(","tool_input":{}})")
                    .toolNameComplete);
}

TEST(ClaudePermissionHook, RepliesForAllowAndDenyPerAgentAndTool) {
    const auto bash = hookFor("Bash", R"({"command":"ls /tmp"})");
    const auto plan = hookFor("ExitPlanMode", R"({"plan":"1. a/b"})");
    const auto ask = hookFor("AskUserQuestion", R"({"questions":[{"question":"Q?","options":[{"label":"A"}]}]})");
    const PermissionDecision allow = PermissionDecisionAllow{};
    struct Case {
        const ClaudePermissionHook* hook;
        PermissionDecision decision;
        AgentKind agent;
        std::string body;
    } cases[] = {
        {&bash, allow, AgentKind::claude, reply(R"({"behavior":"allow"})")},
        {&bash, allow, AgentKind::codex, reply(R"({"behavior":"allow"})")},
        {&plan, allow, AgentKind::claude, reply(R"({"behavior":"allow","updatedInput":{"plan":"1. a/b"}})")},
        {&plan, allow, AgentKind::codex, reply(R"({"behavior":"allow"})")},
        {&ask, allow, AgentKind::codex, reply(R"({"behavior":"allow"})")},
        {&bash, PermissionDecisionDeny{}, AgentKind::claude,
         reply(R"({"behavior":"deny","message":"The user denied this from Nuvik."})")},
        {&bash, PermissionDecisionDeny{""}, AgentKind::codex, reply(R"({"behavior":"deny","message":""})")},
        {&bash, PermissionDecisionDeny{"not \"now\""}, AgentKind::claude,
         reply(R"({"behavior":"deny","message":"not \"now\""})")},
    };
    for (const auto& c : cases) {
        auto body = c.hook->responseBody(c.decision, c.agent);
        ASSERT_TRUE(body.has_value()) << c.body;
        EXPECT_EQ(*body, c.body);
    }
    EXPECT_EQ(ask.responseBody(allow, AgentKind::claude).error(), HookReplyError(HookAnswerError::needsAnswer));

    const auto longDeny = bash.responseBody(PermissionDecisionDeny{std::string(2500, 'm')}, AgentKind::claude);
    EXPECT_EQ(*longDeny, reply(R"({"behavior":"deny","message":")" + std::string(1999, 'm') + "\xE2\x80\xA6\"}"));
}

TEST(ClaudePermissionHook, AnswersFillTheSingleQuestion) {
    const auto ask = hookFor("AskUserQuestion",
                             R"({"questions":[{"question":"Which /path?","options":[{"label":"A"},{"label":"B"}]}]})");
    const std::string questions = R"("questions":[{"options":[{"label":"A"},{"label":"B"}],"question":"Which /path?"}])";
    for (PermissionDecision decision : {PermissionDecision(PermissionDecisionAnswer{"B"}),
                                        PermissionDecision(PermissionDecisionCustomAnswer{"B"})}) {
        auto body = ask.responseBody(decision, AgentKind::claude);
        ASSERT_TRUE(body.has_value());
        EXPECT_EQ(*body, reply(R"({"behavior":"allow","updatedInput":{"answers":{"Which /path?":"B"},)" + questions +
                               "}}"));
    }
    // Earlier answers are replaced, not merged.
    const auto answered = hookFor(
        "AskUserQuestion", R"({"answers":{"old":"x"},"questions":[{"question":"Q","options":[{"label":"A"}]}]})");
    EXPECT_EQ(*answered.responseBody(PermissionDecisionAnswer{"A"}, AgentKind::claude),
              reply(R"({"behavior":"allow","updatedInput":{"answers":{"Q":"A"},"questions":[{"options":[{"label":"A"}],"question":"Q"}]}})"));

    EXPECT_EQ(ask.responseBody(PermissionDecisionAnswer{"A"}, AgentKind::codex).error(),
              HookReplyError(HookAnswerError::notAQuestion));
    const auto bash = hookFor("Bash", R"({"command":"ls"})");
    EXPECT_EQ(bash.responseBody(PermissionDecisionCustomAnswer{"A"}, AgentKind::claude).error(),
              HookReplyError(HookAnswerError::notAQuestion));
    const auto two = hookFor("AskUserQuestion", R"({"questions":[{"question":"1"},{"question":"2"}]})");
    EXPECT_EQ(two.responseBody(PermissionDecisionAnswer{"A"}, AgentKind::claude).error(),
              HookReplyError(HookAnswerError::notAQuestion));

    EXPECT_TRUE(ask.responseBody(PermissionDecisionCustomAnswer{std::string(32'768, 'a')}, AgentKind::claude));
    auto tooLong = ask.responseBody(PermissionDecisionCustomAnswer{std::string(32'769, 'a')}, AgentKind::claude);
    ASSERT_FALSE(tooLong.has_value());
    EXPECT_EQ(std::get<WireError>(tooLong.error()),
              WireError(WireErrorCode::refused, "Answer exceeds the message length limit."));
    // Who asks is checked before how long the answer is.
    EXPECT_EQ(bash.responseBody(PermissionDecisionCustomAnswer{std::string(40'000, 'a')}, AgentKind::claude).error(),
              HookReplyError(HookAnswerError::notAQuestion));
}

}  // namespace
}  // namespace nuvik::host
