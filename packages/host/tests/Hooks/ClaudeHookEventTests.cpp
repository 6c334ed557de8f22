#include <string>

#include <gtest/gtest.h>

#include "Hooks/ClaudeHookEvent.hpp"
#include "Transcripts/ActivityLine.hpp"

namespace nuvik::host {
namespace {

ClaudeHookEvent parsed(const std::string& body) {
    auto event = ClaudeHookEvent::parse(body);
    EXPECT_TRUE(event.has_value()) << body;
    return event.value_or(ClaudeHookEvent{});
}

std::string body(const std::string& event, const std::string& extra = "") {
    return R"({"session_id":"s","hook_event_name":")" + event + "\"" + (extra.empty() ? "" : "," + extra) + "}";
}

TEST(ClaudeHookEvent, EachKindImpliesItsStateActivityAndClears) {
    const auto permission = SessionState::needsYou(NeedsYouReason::permission);
    const auto question = SessionState::needsYou(NeedsYouReason::question);
    struct Case {
        std::string body;
        std::optional<SessionState> state;
        HookActivity activity;
        HookClears clears;
    } cases[] = {
        {body("Stop"), SessionState::idle(), HookActivity::clear(), hookclears::all{}},
        {body("StopFailure"), SessionState::failed(), HookActivity::clear(), hookclears::all{}},
        {body("SessionEnd"), SessionState::done(), HookActivity::clear(), hookclears::all{}},
        {body("UserPromptSubmit"), SessionState::working(), HookActivity::clear(), hookclears::all{}},
        {body("SessionStart"), SessionState::idle(), HookActivity::clear(), hookclears::none{}},
        {body("PostToolUse", R"("tool_name":"Bash")"), SessionState::working(), HookActivity::keep(),
         hookclears::tool{"Bash"}},
        {body("PostToolUse"), SessionState::working(), HookActivity::keep(), hookclears::none{}},
        {body("PermissionDenied", R"("tool_name":"Edit")"), SessionState::working(), HookActivity::keep(),
         hookclears::tool{"Edit"}},
        {body("MessageDisplay"), SessionState::working(), HookActivity::keep(), hookclears::none{}},
        {body("Notification", R"("notification_type":"permission_prompt")"), permission, HookActivity::keep(),
         hookclears::none{}},
        {body("Notification", R"("notification_type":"elicitation_dialog")"), question, HookActivity::keep(),
         hookclears::none{}},
        {body("Notification", R"("notification_type":"elicitation_url_dialog")"), question, HookActivity::keep(),
         hookclears::none{}},
        {body("Notification", R"("notification_type":"idle_prompt")"), SessionState::idle(), HookActivity::keep(),
         hookclears::none{}},
        {body("Notification", R"("notification_type":"auth_success")"), std::nullopt, HookActivity::keep(),
         hookclears::none{}},
        {body("Notification"), std::nullopt, HookActivity::keep(), hookclears::none{}},
        // Names compare exactly: lower case is some other event.
        {body("stop"), std::nullopt, HookActivity::keep(), hookclears::none{}},
        {body(""), std::nullopt, HookActivity::keep(), hookclears::none{}},
    };
    for (const auto& c : cases) {
        const auto event = parsed(c.body);
        EXPECT_EQ(event.state(), c.state) << c.body;
        EXPECT_EQ(event.activity(), c.activity) << c.body;
        EXPECT_EQ(event.clears(), c.clears) << c.body;
    }
    EXPECT_EQ(parsed(body("stop")).kind, ClaudeHookEvent::Kind(hookevent::other{"stop"}));
    EXPECT_EQ(parsed(body("Stop")).kind, ClaudeHookEvent::Kind(hookevent::stop{}));
}

TEST(ClaudeHookEvent, PreToolUseSetsTheToolLineFromItsInput) {
    const auto event = parsed(body("PreToolUse", R"("tool_name":"Bash","tool_input":{"command":"\n\nmake\nmake install"})"));
    EXPECT_EQ(event.toolSummary, "make");
    EXPECT_EQ(event.activity(), HookActivity::set(ActivityLine::tool("Bash", "make")));
    const auto nameless = parsed(body("PreToolUse"));
    EXPECT_EQ(nameless.toolSummary, std::nullopt);
    EXPECT_EQ(nameless.activity(), HookActivity::set(ActivityLine::tool("tool", "")));
    // Only a PreToolUse carries a summary.
    EXPECT_EQ(parsed(body("PostToolUse", R"("tool_input":{"command":"ls"})")).toolSummary, std::nullopt);
}

TEST(ClaudeHookEvent, SummaryTakesTheFirstTellingStringMember) {
    struct Case {
        const char* input;
        const char* summary;
    } cases[] = {
        {R"({"command":"\n\nmake\nmake install"})", "make"},
        {R"({"cmd":5,"path":"/tmp"})", "/tmp"},
        {R"({"description":"d","url":"u"})", "u"},
        {R"({"command":"","skill":"review"})", "review"},
        {R"({"command":"a\r\nb"})", "a"},
        {"{\"command\":\"\\u2028first\\u2029second\"}", "first"},
        {R"({"command":"\n\n"})", "\n\n"},
        {R"({"other":"x"})", ""},
        {"[1]", ""},
        {"\"command\"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClaudeHookEvent::summary(*JSONValue::decode(c.input)), c.summary) << c.input;
    const std::string longLine(300, 'x');
    EXPECT_EQ(ClaudeHookEvent::summary(JSONValue(JSONValue::Object{{"command", longLine}})), std::string(240, 'x'));
}

TEST(ClaudeHookEvent, SubagentKeysMakeAnEventNonRootUnlessNull) {
    EXPECT_TRUE(parsed(body("Stop")).root);
    for (const char* key : {"agent_id", "parent_session_id", "parent_thread_id"}) {
        EXPECT_FALSE(parsed(body("Stop", "\"" + std::string(key) + "\":\"a\"")).root) << key;
        EXPECT_TRUE(parsed(body("Stop", "\"" + std::string(key) + "\":null")).root) << key;
    }
}

TEST(ClaudeHookEvent, AtInputPromptOnlyForMainSessionsAtRest) {
    struct Case {
        std::string body;
        bool atPrompt;
    } cases[] = {
        {body("Stop"), true},
        {body("Notification", R"("notification_type":"idle_prompt")"), true},
        {body("Notification", R"("notification_type":"permission_prompt")"), false},
        {body("Notification"), false},
        {body("Stop", R"("agent_id":"a")"), false},
        {body("Notification", R"("notification_type":"idle_prompt","agent_id":"a")"), false},
        {body("SessionEnd"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.body).atInputPrompt(), c.atPrompt) << c.body;
}

TEST(ClaudeHookEvent, FieldsAreCutNotRefused) {
    const auto event = parsed(R"({"session_id":")" + std::string(300, 's') + R"(","hook_event_name":")" +
                              std::string(70, 'E') + R"(","cwd":")" + std::string(5000, 'c') +
                              R"(","tool_name":")" + std::string(200, 't') + "\"}");
    EXPECT_EQ(event.sessionID, std::string(256, 's'));
    EXPECT_EQ(event.kind, ClaudeHookEvent::Kind(hookevent::other{std::string(64, 'E')}));
    EXPECT_EQ(event.cwd, std::string(4096, 'c'));
    EXPECT_EQ(event.toolName, std::string(128, 't'));
    // Characters, not bytes: a cut never splits one.
    const std::string flags = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // one flag, two scalars
    std::string many;
    for (int i = 0; i < 300; ++i) many += flags;
    EXPECT_EQ(parsed(R"({"session_id":")" + many + R"(","hook_event_name":"Stop"})").sessionID.size(),
              256 * flags.size());
}

TEST(ClaudeHookEvent, MessageDisplayBatchKeepsTheEndOfItsText) {
    const auto event = parsed(body("MessageDisplay", R"("message_id":"m1","index":-3,"delta":")" +
                                                         std::string(1808, 'a') + std::string(8192, 'b') + "\""));
    const auto& batch = std::get<hookevent::messageDisplay>(event.kind).batch;
    EXPECT_EQ(batch.messageID, "m1");
    EXPECT_EQ(batch.index, 0);
    EXPECT_FALSE(batch.final);
    EXPECT_EQ(batch.delta, std::string(8192, 'b'));
    const auto last = parsed(body("MessageDisplay", R"("index":7,"final":true)"));
    EXPECT_EQ(std::get<hookevent::messageDisplay>(last.kind).batch,
              (MessageDisplayBatch{"", 7, true, ""}));
}

TEST(ClaudeHookEvent, StartModelOnlyForAValidNameOnSessionStart) {
    EXPECT_EQ(parsed(body("SessionStart", R"("model":"opus")")).sessionStartModel, "opus");
    EXPECT_EQ(parsed(body("SessionStart", R"("model":42)")).sessionStartModel, std::nullopt);
    EXPECT_EQ(parsed(body("SessionStart", R"("model":"bad model")")).sessionStartModel, std::nullopt);
    EXPECT_EQ(parsed(body("Stop", R"("model":"opus")")).sessionStartModel, std::nullopt);
    EXPECT_TRUE(ClaudeHookEvent::parse(body("Stop", R"("model":{"id":1})")).has_value());
}

TEST(ClaudeHookEvent, RefusesBodiesThatBreakTheKeyRules) {
    struct Case {
        std::string body;
        HookParseError error;
    } cases[] = {
        {"not json", HookParseError::malformed},
        {"[1]", HookParseError::malformed},
        {R"({"hook_event_name":"Stop"})", HookParseError::malformed},
        {R"({"session_id":"s"})", HookParseError::malformed},
        {R"({"session_id":"","hook_event_name":"Stop"})", HookParseError::malformed},
        {R"({"session_id":null,"hook_event_name":"Stop"})", HookParseError::malformed},
        {R"({"session_id":5,"hook_event_name":"Stop"})", HookParseError::malformed},
        {body("MessageDisplay", R"("index":"3")"), HookParseError::malformed},
        {body("MessageDisplay", R"("index":1.5)"), HookParseError::malformed},
        {body("MessageDisplay", R"("final":1)"), HookParseError::malformed},
        {body("Stop", R"("cwd":["/"])"), HookParseError::malformed},
        {body("Stop", R"("agent_id":1)"), HookParseError::malformed},
        {body("Notification", R"("notification_type":false)"), HookParseError::malformed},
    };
    for (const auto& c : cases) {
        auto result = ClaudeHookEvent::parse(c.body);
        ASSERT_FALSE(result.has_value()) << c.body;
        EXPECT_EQ(result.error(), c.error) << c.body;
    }
    // The size is checked before anything else, even for valid JSON.
    const std::string padded = body("Stop", R"("pad":")" + std::string(2'097'152, ' ') + "\"");
    ASSERT_GT(padded.size(), 2'097'152u);
    EXPECT_EQ(ClaudeHookEvent::parse(padded).error(), HookParseError::tooLarge);
    std::string exact = body("Stop", R"("pad":"")");
    exact.insert(exact.size() - 2, std::string(2'097'152 - exact.size(), ' '));
    ASSERT_EQ(exact.size(), 2'097'152u);
    EXPECT_TRUE(ClaudeHookEvent::parse(exact).has_value());
}

}  // namespace
}  // namespace nuvik::host
