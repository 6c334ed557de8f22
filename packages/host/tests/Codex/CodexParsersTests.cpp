#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Codex/CodexFixtures.hpp"
#include "Codex/CodexParsers.hpp"

namespace nuvik::host {
namespace {

using testing::assistantMessage;
using testing::at;
using testing::codexRecord;
using testing::event;
using testing::line;
using testing::userMessage;
using Role = TranscriptEntry::Role;

std::string lines(const std::vector<Json>& records) {
    std::string bytes;
    for (const auto& record : records) bytes += line(record);
    return bytes;
}

Json item(const std::string& timestamp, Json payload) { return codexRecord("response_item", payload, timestamp); }

TEST(CodexTranscriptParser, MessagesBecomeEntriesAndInjectedBlocksDoNot) {
    const auto bytes = lines({
        userMessage("  first\nquestion  ", "2026-01-02T10:00:01Z"),
        item("2026-01-02T10:00:02Z", {{"type", "message"}, {"role", "user"}, {"content", "<environment_context>x"}}),
        item("2026-01-02T10:00:03Z", {{"type", "message"}, {"role", "developer"}, {"content", "rules"}}),
        item("2026-01-02T10:00:04Z",
             {{"type", "message"},
              {"role", "assistant"},
              {"id", "msg-1"},
              {"content",
               {{{"type", "output_text"}, {"text", "one"}}, {{"type", "reasoning"}, {"text", "hidden"}},
                {{"type", "output_text"}, {"text", "two"}}}}}),
        item("2026-01-02T10:00:05Z",
             {{"type", "message"}, {"role", "user"}, {"content", "<pasted_content id=\"p1\">pasted</pasted_content>"}}),
        codexRecord("session_meta", {{"id", "x"}, {"cwd", "/"}}, "2026-01-02T10:00:06Z"),
    });
    const auto entries = CodexParsers::transcript(bytes, 100, 0);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].role, Role::user);
    EXPECT_EQ(entries[0].text, "first\nquestion");
    EXPECT_EQ(entries[0].timestamp, at("2026-01-02T10:00:01Z"));
    EXPECT_TRUE(entries[0].id.starts_with("jsonl-"));
    EXPECT_EQ(entries[1].id, "msg-1");
    EXPECT_EQ(entries[1].role, Role::assistant);
    EXPECT_EQ(entries[1].text, "one\ntwo");
    EXPECT_EQ(entries[2].text, "pasted");  // the paste tags go, the text stays
    for (const auto& entry : entries) EXPECT_FALSE(entry.toolName.has_value());
}

TEST(CodexTranscriptParser, ToolCallsSummariesAndNames) {
    struct Case {
        const char* name;
        Json payload;
        std::string toolName;
        std::string summary;
    };
    const std::vector<Case> cases{
        {"local shell without name", {{"type", "local_shell_call"}, {"action", {{"command", {"ls", "-la"}}}}},
         "shell", "ls -la"},
        {"custom tool input", {{"type", "custom_tool_call"}, {"name", "apply_patch"}, {"input", "  a\n  b "}},
         "apply_patch", "a b"},
        {"arguments cmd list",
         {{"type", "function_call"}, {"name", "exec_command"}, {"arguments", R"({"cmd":["git","status"]})"}},
         "exec_command", "git status"},
        {"arguments keys in order",
         {{"type", "function_call"}, {"name", "f"}, {"arguments", R"({"query":"q","path":"/p","command":7})"}}, "f",
         "/p"},
        {"arguments not JSON", {{"type", "function_call"}, {"name", "f"}, {"arguments", "not json"}}, "f", ""},
        {"arguments not an object", {{"type", "function_call"}, {"name", "f"}, {"arguments", "[1]"}}, "f", ""},
        {"name collapsed", {{"type", "function_call"}, {"name", " my \n  tool "}, {"arguments", "{}"}}, "my tool",
         ""},
        {"command with a non-text piece falls through",
         {{"type", "local_shell_call"}, {"action", {{"command", {"ls", 1}}}}, {"input", "fallback"}}, "shell",
         "fallback"},
    };
    for (const auto& c : cases) {
        auto payload = c.payload;
        payload["call_id"] = "call";
        const auto entries = CodexParsers::transcript(line(item("2026-01-02T10:00:00Z", payload)), 10, 0);
        ASSERT_EQ(entries.size(), 1u) << c.name;
        EXPECT_EQ(entries[0].role, Role::tool) << c.name;
        EXPECT_EQ(entries[0].id, "call") << c.name;  // no "id": the call id names it
        EXPECT_EQ(entries[0].toolName, c.toolName) << c.name;
        EXPECT_EQ(entries[0].text, c.summary) << c.name;
    }

    const std::string longCommand(600, 'x');
    const auto cut = CodexParsers::toolSummary({{"type", "local_shell_call"}, {"action", {{"command", {longCommand}}}}});
    EXPECT_EQ(cut, std::string(499, 'x') + "\u2026");
    const auto longName = CodexParsers::transcript(
        line(item("", {{"type", "function_call"}, {"name", std::string(150, 'n')}})), 1, 0);
    ASSERT_EQ(longName.size(), 1u);
    EXPECT_EQ(longName[0].toolName, std::string(99, 'n') + "\u2026");
}

TEST(CodexTranscriptParser, OutputsAttachToTheirCallOnce) {
    const auto bytes = lines({
        item("2026-01-02T10:00:09Z",
             {{"type", "function_call_output"}, {"call_id", "early"}, {"output", "before the window"}}),
        item("2026-01-02T10:00:10Z",
             {{"type", "function_call"}, {"name", "shell"}, {"call_id", "c1"}, {"arguments", R"({"cmd":"false"})"}}),
        item("2026-01-02T10:00:11Z", {{"type", "function_call_output"},
                                      {"call_id", "c1"},
                                      {"output", R"({"output":"boom","metadata":{"exit_code":2}})"}}),
        item("2026-01-02T10:00:12Z", {{"type", "function_call_output"}, {"call_id", "c1"}, {"output", "second"}}),
    });
    const auto entries = CodexParsers::transcript(bytes, 10, 0);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_TRUE(entries[0].toolResult.has_value());
    EXPECT_EQ(entries[0].toolResult->output, "boom");
    EXPECT_EQ(entries[0].toolResult->failed, true);
    EXPECT_EQ(entries[0].toolResult->endedAt, at("2026-01-02T10:00:11Z"));
}

TEST(CodexTranscriptParser, PatchCallsNameTheirFiles) {
    const std::string patch =
        "*** Begin Patch\n*** Update File: src/a.cpp\n@@\n-x\n+y\n*** Add File: src/b.cpp\n+z\n*** End Patch\n";
    const auto entries = CodexParsers::transcript(
        lines({item("2026-01-02T10:00:00Z",
                    {{"type", "custom_tool_call"}, {"name", "apply_patch"}, {"call_id", "p"}, {"input", patch}}),
               item("2026-01-02T10:00:01Z",
                    {{"type", "function_call"}, {"name", "shell"}, {"call_id", "s"}, {"arguments", "{}"}})}),
        10, 0);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].toolFilePaths, (std::vector<std::string>{"src/a.cpp", "src/b.cpp"}));
    EXPECT_FALSE(entries[1].toolFilePaths.has_value());
}

TEST(CodexTranscriptParser, FallbackIdsFollowOffsetAndBytes) {
    const Json record = assistantMessage("same", "2026-01-02T10:00:00Z");
    const std::string one = line(record);
    const auto entries = CodexParsers::transcript(one + one, 10, 1024);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].id.starts_with("jsonl-1024-"));
    EXPECT_TRUE(entries[1].id.starts_with("jsonl-" + std::to_string(1024 + one.size()) + "-"));
    EXPECT_EQ(entries[0].id.size(), std::string("jsonl-1024-").size() + 44);
    EXPECT_NE(entries[0].id, entries[1].id);
    // The digest part is that of the line, so equal lines share it.
    EXPECT_EQ(entries[0].id.substr(entries[0].id.size() - 44), entries[1].id.substr(entries[1].id.size() - 44));
    EXPECT_EQ(CodexParsers::transcript(one + one, 10, 1024), entries);
    // A different line at the same offset gets another id.
    const auto other = CodexParsers::transcript(line(assistantMessage("different", "2026-01-02T10:00:00Z")), 1, 1024);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_NE(other[0].id, entries[0].id);
}

TEST(CodexTranscriptParser, LimitKeepsTheNewestEntries) {
    const auto bytes = lines({userMessage("a", "2026-01-02T10:00:00Z"), assistantMessage("b", "2026-01-02T10:00:01Z"),
                              userMessage("c", "2026-01-02T10:00:02Z")});
    EXPECT_TRUE(CodexParsers::transcript(bytes, 0, 0).empty());
    EXPECT_TRUE(CodexParsers::transcript(bytes, -3, 0).empty());
    const auto two = CodexParsers::transcript(bytes, 2, 0);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].text, "b");
    EXPECT_EQ(two[1].text, "c");
    EXPECT_EQ(CodexParsers::transcript(bytes, 50, 0).size(), 3u);
}

TEST(CodexTranscriptParser, TurnCompletionStampsTheTurnsLastReply) {
    const auto bytes = lines({
        event("task_started", "2026-01-02T10:00:00Z", {{"turn_id", "t1"}}),
        userMessage("go", "2026-01-02T10:00:00Z"),
        assistantMessage("done it", "2026-01-02T10:00:05Z"),
        event("task_complete", "2026-01-02T10:00:09Z", {{"turn_id", "t1"}, {"duration_ms", 9000}}),
    });
    const auto entries = CodexParsers::transcript(bytes, 10, 0);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].turnDurationMs, 9000);
    EXPECT_EQ(entries[1].timestamp, at("2026-01-02T10:00:09Z"));
    EXPECT_FALSE(entries[0].turnDurationMs.has_value());
}

TEST(CodexTurnStatus, FoldsStartsEndsAndActivity) {
    struct Case {
        const char* name;
        std::vector<Json> records;
        std::optional<bool> inTurn;
        std::optional<std::string> lastEnd;
        bool stoppedOnError;
        std::optional<std::string> lastEventAt;
    };
    const Json errorObject = {{"message", "rate limited"}};
    const std::vector<Case> cases{
        {"nothing", {assistantMessage("hi", "2026-01-02T10:00:00Z")}, std::nullopt, std::nullopt, false, std::nullopt},
        {"start then matching end",
         {event("task_started", "2026-01-02T10:00:00Z", {{"turn_id", "a"}}),
          event("task_complete", "2026-01-02T10:00:05Z", {{"turn_id", "a"}})},
         false, "task_complete", false, "2026-01-02T10:00:05Z"},
        {"end of another turn is ignored",
         {event("task_started", "2026-01-02T10:00:00Z", {{"turn_id", "a"}}),
          event("turn_complete", "2026-01-02T10:00:05Z", {{"turn_id", "b"}})},
         true, std::nullopt, false, "2026-01-02T10:00:00Z"},
        {"user message ended by agent message",
         {event("user_message", "2026-01-02T10:00:00Z"), event("agent_message", "2026-01-02T10:00:03Z")}, false,
         "agent_message", false, "2026-01-02T10:00:03Z"},
        {"agent message inside an explicit turn",
         {event("task_started", "2026-01-02T10:00:00Z", {{"turn_id", "a"}}),
          event("agent_message", "2026-01-02T10:00:03Z")},
         true, std::nullopt, false, "2026-01-02T10:00:00Z"},
        {"commentary does not end",
         {event("user_message", "2026-01-02T10:00:00Z"),
          event("agent_message", "2026-01-02T10:00:03Z", {{"phase", "commentary"}})},
         true, std::nullopt, false, "2026-01-02T10:00:00Z"},
        {"aborted on error",
         {event("task_started", "2026-01-02T10:00:00Z", {{"turn_id", "a"}}),
          event("turn_aborted", "2026-01-02T10:00:05Z", {{"turn_id", "a"}, {"error", errorObject}})},
         false, "turn_aborted", true, "2026-01-02T10:00:05Z"},
        {"error needs a timestamp",
         {event("turn_aborted", "", {{"turn_id", "a"}, {"error", errorObject}})}, false, "turn_aborted", false,
         std::nullopt},
        {"error needs a turn id", {event("turn_aborted", "2026-01-02T10:00:05Z", {{"error", errorObject}})}, false,
         "turn_aborted", false, "2026-01-02T10:00:05Z"},
        {"next user message clears the error",
         {event("turn_aborted", "2026-01-02T10:00:05Z", {{"turn_id", "a"}, {"error", errorObject}}),
          event("user_message", "2026-01-02T10:00:07Z")},
         true, "turn_aborted", false, "2026-01-02T10:00:07Z"},
        {"tool calls alone count from the first",
         {item("2026-01-02T10:00:01Z", {{"type", "function_call"}, {"name", "shell"}}),
          item("2026-01-02T10:00:02Z", {{"type", "function_call"}, {"name", "shell"}})},
         true, std::nullopt, false, "2026-01-02T10:00:01Z"},
        {"shell output and messages do not count",
         {item("2026-01-02T10:00:01Z", {{"type", "local_shell_call_output"}}),
          assistantMessage("x", "2026-01-02T10:00:02Z")},
         std::nullopt, std::nullopt, false, std::nullopt},
        {"token usage with a turn counts",
         {codexRecord("token_usage_record", {{"turn_id", "a"}}, "2026-01-02T10:00:01Z")}, true, std::nullopt, false,
         "2026-01-02T10:00:01Z"},
        {"activity after an end changes nothing",
         {event("task_complete", "2026-01-02T10:00:05Z", {{"turn_id", "a"}}),
          item("2026-01-02T10:00:06Z", {{"type", "reasoning"}})},
         false, "task_complete", false, "2026-01-02T10:00:05Z"},
        {"end without timestamp clears the time",
         {event("task_started", "2026-01-02T10:00:00Z", {{"turn_id", "a"}}), event("task_complete", "")}, false,
         "task_complete", false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto status = CodexParsers::turnStatus(lines(c.records));
        EXPECT_EQ(status.inTurn, c.inTurn) << c.name;
        EXPECT_EQ(status.lastEnd, c.lastEnd) << c.name;
        EXPECT_EQ(status.stoppedOnError, c.stoppedOnError) << c.name;
        EXPECT_EQ(status.lastEventAt, c.lastEventAt ? std::optional<Date>(at(*c.lastEventAt)) : std::nullopt)
            << c.name;
    }
    EXPECT_EQ(CodexParsers::turnStatus(""), CodexParsers::TurnStatus{});
}

TEST(CodexSessionMeta, ReadsTheFirstLine) {
    const std::string id = "0199a0b1-2c3d-7e4f-8a9b-0c1d2e3f4a5b";
    const auto full = CodexParsers::sessionMeta(
        Json({{"type", "session_meta"},
              {"payload",
               {{"id", id},
                {"cwd", "/work"},
                {"timestamp", "2026-01-02T10:00:00.250Z"},
                {"parent_thread_id", std::string(64, 'p')},
                {"agent_nickname", "  Sharp \n\n  Eyes  " + std::string(80, 'e')},
                {"agent_path", "/root/reviewer"}}}})
            .dump());
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->id, id);
    EXPECT_EQ(full->cwd, "/work");
    EXPECT_EQ(full->startedAt, at("2026-01-02T10:00:00.250Z"));
    EXPECT_EQ(full->parentThreadID, std::string(64, 'p'));
    EXPECT_EQ(full->nickname, "Sharp Eyes " + std::string(52, 'e') + "\u2026");
    EXPECT_EQ(full->agentPath, "/root/reviewer");

    const auto longParent = CodexParsers::sessionMeta(
        Json({{"type", "session_meta"},
              {"payload", {{"id", id}, {"cwd", "/"}, {"parent_thread_id", std::string(65, 'p')}}}})
            .dump());
    ASSERT_TRUE(longParent.has_value());
    EXPECT_FALSE(longParent->parentThreadID.has_value());
    EXPECT_FALSE(longParent->startedAt.has_value());

    for (const std::string& bad :
         {Json({{"type", "session_meta"}, {"payload", {{"id", id}}}}).dump(),
          Json({{"type", "session_meta"}, {"payload", {{"id", 5}, {"cwd", "/"}}}}).dump(),
          Json({{"type", "turn_context"}, {"payload", {{"id", id}, {"cwd", "/"}}}}).dump(),
          Json({{"type", "session_meta"}, {"payload", "x"}}).dump(), std::string("{not json"), std::string("[1]")})
        EXPECT_FALSE(CodexParsers::sessionMeta(bad).has_value()) << bad;
}

TEST(CodexRolloutNames, ThreadIDsAndShapes) {
    const std::string id = "0199a0b1-2c3d-7e4f-8a9b-0c1d2e3f4a5b";
    EXPECT_EQ(CodexParsers::threadID("/x/sessions/2026/01/02/rollout-2026-01-02T10-00-00-" + id + ".jsonl"), id);
    EXPECT_EQ(CodexParsers::threadID(id + ".jsonl"), id);
    EXPECT_FALSE(CodexParsers::threadID("rollout-0199A0B1-2c3d-7e4f-8a9b-0c1d2e3f4a5b.jsonl"));
    EXPECT_FALSE(CodexParsers::threadID("rollout-" + id + ".jsonl.bak"));
    EXPECT_FALSE(CodexParsers::threadID("rollout-" + id + ".json"));
    EXPECT_FALSE(CodexParsers::threadID("rollout-0199a0b12c3d-7e4f-8a9b-0c1d2e3f4a5b0.jsonl"));
    EXPECT_TRUE(CodexParsers::isThreadIDShape(id));
    EXPECT_FALSE(CodexParsers::isThreadIDShape("0199A0B1-2c3d-7e4f-8a9b-0c1d2e3f4a5b"));
    EXPECT_FALSE(CodexParsers::isThreadIDShape("../../../../../../../../etc/passwd00"));
}

TEST(CodexSessionIndex, LaterNamesWinAndEmptyNamesDoNot) {
    const auto names = CodexParsers::index(lines({
        {{"id", "a"}, {"thread_name", "first"}},
        {{"id", "a"}, {"thread_name", "second"}},
        {{"id", "a"}, {"thread_name", ""}},
        {{"id", "b"}, {"thread_name", "  spaced  "}},
        {{"id", 3}, {"thread_name", "x"}},
        {{"id", "c"}, {"thread_name", 4}},
    }) + "{torn");
    EXPECT_EQ(names, (std::map<std::string, std::string>{{"a", "second"}, {"b", "  spaced  "}}));
}

TEST(CodexSessionModel, NewestUsableRecordWins) {
    const auto model = CodexParsers::sessionModel(lines({
        codexRecord("turn_context", {{"model", "gpt-5"}, {"effort", "high"}}, "2026-01-02T10:00:00Z"),
        codexRecord("turn_context",
                    {{"model", "gpt-5-codex"},
                     {"collaboration_mode", {{"settings", {{"model", "gpt-5-codex"}, {"reasoning_effort", "low"}}}}}},
                    "2026-01-02T10:00:05Z"),
        codexRecord("turn_context", {{"model", "bad model name"}}, "2026-01-02T10:00:09Z"),
    }));
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->name, "gpt-5-codex");
    EXPECT_EQ(model->effort, "low");
    EXPECT_EQ(model->observedAt, at("2026-01-02T10:00:05Z"));

    const auto otherModelSettings = CodexParsers::sessionModel(line(codexRecord(
        "session_meta",
        {{"model", "o3"}, {"collaboration_mode", {{"settings", {{"model", "o4"}, {"reasoning_effort", "low"}}}}}},
        "2026-01-02T10:00:00Z")));
    ASSERT_TRUE(otherModelSettings.has_value());
    EXPECT_FALSE(otherModelSettings->effort.has_value());
    EXPECT_FALSE(CodexParsers::sessionModel(line(assistantMessage("x", "2026-01-02T10:00:00Z"))).has_value());
}

TEST(CodexSubagentParsers, TitlesAndStatuses) {
    using S = std::optional<std::string>;
    EXPECT_EQ(CodexParsers::subagentTitle(S("Scout"), S("/root/explore/files")), "Scout \u00B7 files");
    EXPECT_EQ(CodexParsers::subagentTitle(S("Scout"), S("/root/explore/")), "Scout \u00B7 explore");
    EXPECT_EQ(CodexParsers::subagentTitle(std::nullopt, S("/root/explore")), "explore");
    EXPECT_EQ(CodexParsers::subagentTitle(S("Scout"), std::nullopt), "Scout");
    EXPECT_EQ(CodexParsers::subagentTitle(std::nullopt, S("///")), "Subagent");
    EXPECT_EQ(CodexParsers::subagentTitle(std::nullopt, std::nullopt), "Subagent");

    using Status = SubagentSummary::Status;
    CodexParsers::TurnStatus status;
    EXPECT_EQ(CodexParsers::subagentStatus(status), Status::unknown);
    status.inTurn = true;
    EXPECT_EQ(CodexParsers::subagentStatus(status), Status::running);
    status.inTurn = false;
    status.lastEnd = "turn_aborted";
    status.stoppedOnError = true;
    EXPECT_EQ(CodexParsers::subagentStatus(status), Status::stopped);
    status.lastEnd = "task_complete";
    EXPECT_EQ(CodexParsers::subagentStatus(status), Status::done);  // never failed
}

}  // namespace
}  // namespace nuvik::host
