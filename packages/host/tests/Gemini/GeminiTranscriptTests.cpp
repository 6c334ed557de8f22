#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Agents/GeminiParsers.hpp"
#include "Files/ISODate.hpp"
#include "Transcripts/ActivityLine.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace {

using Role = TranscriptEntry::Role;

Date at(std::string_view text) { return *ISODate::parse(text); }

std::string lines(std::initializer_list<Json> records) {
    std::string out;
    for (const auto& record : records) out += record.dump() + "\n";
    return out;
}

std::vector<std::string> ids(const std::vector<TranscriptEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.id);
    return out;
}

TEST(GeminiTranscript, StepsBecomeEntriesWithResults) {
    const std::string bytes = lines({
        {{"step_index", 6}, {"type", "USER_INPUT"}, {"content", "<USER_REQUEST>\nfix it\n</USER_REQUEST>\n"
                                                                  "<ADDITIONAL_METADATA>\ncursor\n</ADDITIONAL_METADATA>"},
         {"created_at", "2026-01-01T10:00:00Z"}},
        {{"step_index", 7},
         {"type", "PLANNER_RESPONSE"},
         {"content", "  Looking.  "},
         {"created_at", "2026-01-01T10:00:05Z"},
         {"tool_calls",
          {{{"name", "read_file"}, {"args", {{"Path", "/p/a.cpp"}}}},
           {{"name", "run_command"}, {"args", {{"CommandLine", "make   test\n -j2"}}}}}}},
        {{"type", "GENERIC"}, {"status", "running"}, {"content", "partial"}},
        {{"type", "GENERIC"},
         {"status", "done"},
         {"content", "Created At: 2026-01-01T10:00:06Z\nCompleted At: 2026-01-01T10:00:09Z\n\nfile text\n"},
         {"created_at", "2026-01-01T10:00:10Z"}},
        {{"type", "GENERIC"}, {"status", "ERROR"}, {"created_at", "2026-01-01T10:00:11Z"}},
        {{"type", "SOMETHING_ELSE"}, {"content", "ignored"}},
    });
    const auto entries = GeminiParsers::transcript(bytes, 100);
    ASSERT_EQ(ids(entries), (std::vector<std::string>{"step-6", "step-7", "step-7:tool:0", "step-7:tool:1"}));
    EXPECT_EQ(entries[0].role, Role::user);
    EXPECT_EQ(entries[0].text, "fix it");
    EXPECT_EQ(entries[0].timestamp, at("2026-01-01T10:00:00Z"));
    EXPECT_EQ(entries[1].role, Role::assistant);
    EXPECT_EQ(entries[1].text, "Looking.");

    EXPECT_EQ(entries[2].role, Role::tool);
    EXPECT_EQ(entries[2].toolName, "read_file");
    EXPECT_EQ(entries[2].text, "/p/a.cpp");
    EXPECT_EQ(entries[2].toolFilePaths, (std::vector<std::string>{"/p/a.cpp"}));
    ASSERT_TRUE(entries[2].toolResult);
    EXPECT_EQ(entries[2].toolResult->output, "file text");
    EXPECT_EQ(entries[2].toolResult->failed, false);
    EXPECT_EQ(entries[2].toolResult->endedAt, at("2026-01-01T10:00:09Z"));

    EXPECT_EQ(entries[3].text, "make test -j2");
    EXPECT_EQ(entries[3].toolFilePaths, std::nullopt);
    ASSERT_TRUE(entries[3].toolResult);
    EXPECT_EQ(entries[3].toolResult->failed, true);
    EXPECT_EQ(entries[3].toolResult->output, std::nullopt);
    EXPECT_EQ(entries[3].toolResult->endedAt, at("2026-01-01T10:00:11Z"));

    // Re-reading gives the same ids; limits keep the newest entries.
    EXPECT_EQ(GeminiParsers::transcript(bytes, 100), entries);
    EXPECT_TRUE(GeminiParsers::transcript(bytes, 0).empty());
    EXPECT_EQ(ids(GeminiParsers::transcript(bytes, 1)), (std::vector<std::string>{"step-7:tool:1"}));
}

TEST(GeminiTranscript, PendingCallsAndPositions) {
    // Without step numbers, ids follow the positions of the objects read; a
    // line that is not an object takes no position.
    const std::string bytes = "[1,2]\n" + lines({
        {{"type", "PLANNER_RESPONSE"}, {"content", " \n "}, {"tool_calls", {{{"args", {{"Action", "look"}}}}}}},
        {{"type", "USER_INPUT"}, {"content", "stop"}},
        {{"type", "GENERIC"}, {"content", "late result"}},
        {{"type", "PLANNER_RESPONSE"}, {"tool_calls", {{{"name", "my\ntool"}}}}},
        {{"type", "GENERIC"}, {"status", "done"}, {"error", "  "}},
    }) + "{not json\n";
    const auto entries = GeminiParsers::transcript(bytes, 10);
    ASSERT_EQ(ids(entries), (std::vector<std::string>{"step-0:tool:0", "step-1", "step-3:tool:0"}));
    EXPECT_EQ(entries[0].toolName, "tool");
    EXPECT_EQ(entries[0].text, "look");
    EXPECT_EQ(entries[0].toolResult, std::nullopt);  // the user's turn cleared the pending call
    EXPECT_EQ(entries[2].toolName, "my tool");
    EXPECT_EQ(entries[2].text, "");
    ASSERT_TRUE(entries[2].toolResult);
    EXPECT_EQ(entries[2].toolResult->failed, false);
}

TEST(GeminiTranscript, UserTextCleaning) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"<USER_REQUEST>\nhello\n</USER_REQUEST>\n<ADDITIONAL_METADATA>\nx\n</ADDITIONAL_METADATA>", "hello"},
        {"<USER_REQUEST>hello</USER_REQUEST>\n<OTHER_TAG>\nkept? no\n</OTHER_TAG>", "hello"},
        {"<USER_REQUEST>hello</USER_REQUEST>\nafter words", "hello\nafter words"},
        {"<USER_REQUEST>unterminated\n<USER_SETTINGS_CHANGE>\nm\n</USER_SETTINGS_CHANGE>", "unterminated"},
        {"prompt\n<USER_SETTINGS_CHANGE>\nmodel\n</USER_SETTINGS_CHANGE>", "prompt"},
        {"prompt <USER_SETTINGS_CHANGE>model</USER_SETTINGS_CHANGE>",
         "prompt <USER_SETTINGS_CHANGE>model</USER_SETTINGS_CHANGE>"},
        {"prompt\n<OTHER_TAG>\nx\n</OTHER_TAG>", "prompt\n<OTHER_TAG>\nx\n</OTHER_TAG>"},
        {"prompt\n<lower>\nx\n</lower>", "prompt\n<lower>\nx\n</lower>"},
        {"<ADDITIONAL_METADATA>\nonly\n</ADDITIONAL_METADATA>", std::nullopt},
        {"a\n<ADDITIONAL_METADATA>\n1\n</ADDITIONAL_METADATA>\n<USER_SETTINGS_CHANGE>\n2\n</USER_SETTINGS_CHANGE>", "a"},
        {"   ", std::nullopt},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(GeminiParsers::cleanUserText(input), expected) << input;
    EXPECT_EQ(GeminiParsers::cleanUserText(std::nullopt), std::nullopt);
    const auto longText = GeminiParsers::cleanUserText(std::string(20'000, 'x'));
    ASSERT_TRUE(longText);
    EXPECT_EQ(longText->size(), 16'383u + 3u);

    // A prompt that is nothing but a context block gives no entry at all.
    const auto entries = GeminiParsers::transcript(
        lines({{{"type", "USER_INPUT"}, {"content", "<ADDITIONAL_METADATA>\nx\n</ADDITIONAL_METADATA>"}}}), 5);
    EXPECT_TRUE(entries.empty());
}

TEST(GeminiTranscript, ToolResultsAndOutputs) {
    struct Case {
        std::string name;
        Json step;
        std::optional<bool> failed;
        std::optional<std::string> output;
        std::optional<std::string> endedAt;
    };
    const std::string stepTime = "2026-01-01T12:00:00Z";
    const Case cases[] = {
        {"done with error", {{"status", "DONE"}, {"error", " boom \n"}}, true, "boom", stepTime},
        {"error status", {{"status", "error"}}, true, std::nullopt, stepTime},
        {"error status with content", {{"status", "FAILED"}, {"content", "trace"}}, true, "trace", stepTime},
        {"no status blank error", {{"error", " \n "}}, false, std::nullopt, stepTime},
        {"no status with error", {{"error", "bad"}, {"content", "out"}}, true, "out", stepTime},
        {"bad completion time",
         {{"content", "Completed At: whenever\nbody"}},
         false,
         "body",
         stepTime},
        {"headers only", {{"content", "Created At: x\nCompleted At: 2026-01-01T12:30:00Z\n"}}, false, std::nullopt,
         "2026-01-01T12:30:00Z"},
        {"header needs a blank", {{"content", "Created At:x\nbody"}}, false, "Created At:x\nbody", stepTime},
    };
    for (const auto& c : cases) {
        const auto result = GeminiParsers::toolResult(c.step, at(stepTime));
        EXPECT_EQ(result.failed, c.failed) << c.name;
        EXPECT_EQ(result.output, c.output) << c.name;
        EXPECT_EQ(result.endedAt, c.endedAt ? std::optional<Date>(at(*c.endedAt)) : std::nullopt) << c.name;
        EXPECT_TRUE(result.imageIDs.empty());
    }
}

TEST(GeminiTranscript, SummariesAndFilePaths) {
    struct Case {
        std::string tool;
        Json args;
        std::string summary;
        std::optional<std::vector<std::string>> paths;
    };
    const Case cases[] = {
        {"run_command", {{"CommandLine", "ls    -la"}, {"command", "other"}}, "ls -la", std::nullopt},
        {"read_file", {{"Path", "/a/b"}}, "/a/b", std::vector<std::string>{"/a/b"}},
        {"edit_file", {{"Path", ""}, {"file_path", "/c"}}, "/c", std::nullopt},
        {"write_file", {{"file_path", "/d"}}, "/d", std::vector<std::string>{"/d"}},
        {"search_web", {{"url", "https://x"}, {"query", "q"}}, "q", std::nullopt},
        {"invoke_subagent", {{"Prompt", "do"}, {"Role", "critic"}}, "critic", std::nullopt},
        {"custom", {{"Action", "wave"}}, "wave", std::nullopt},
        {"custom", {{"CommandLine", "   "}, {"Action", "wave"}}, "", std::nullopt},
        {"custom", Json(), "", std::nullopt},
        {"read_file", Json(), "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GeminiParsers::toolSummary(c.tool, c.args), c.summary) << c.tool << c.args.dump();
        EXPECT_EQ(GeminiParsers::toolFilePaths(c.tool, c.args), c.paths) << c.tool << c.args.dump();
    }
    // A path over 1,024 bytes is summarised but named no file; 1,024 bytes still is one.
    EXPECT_EQ(GeminiParsers::toolFilePaths("write_file", Json{{"Path", std::string(1025, 'p')}}), std::nullopt);
    EXPECT_TRUE(GeminiParsers::toolFilePaths("read_file", Json{{"Path", std::string(1024, 'p')}}));
    EXPECT_EQ(text::graphemeCount(GeminiParsers::toolSummary("run_command", Json{{"command", std::string(600, 'c')}})),
              500u);
}

TEST(GeminiTranscript, TailActivity) {
    const std::string bytes = lines({
        {{"type", "USER_INPUT"}, {"content", "go"}, {"created_at", "2026-01-01T10:00:00Z"}},
        {{"type", "PLANNER_RESPONSE"},
         {"content", "Done"},
         {"created_at", "2026-01-01T10:00:05Z"},
         {"tool_calls", {{{"name", "run_command"}, {"args", {{"CommandLine", "make"}}}}}}},
        {{"type", "GENERIC"}, {"content", "ok"}, {"created_at", "not a time"}},
        {{"type", "SYSTEM_MESSAGE"}, {"created_at", "2026-01-01T11:00:00Z"}},
    });
    const auto activity = GeminiParsers::tailActivity(bytes);
    EXPECT_EQ(activity.lastActivityAt, at("2026-01-01T10:00:05Z"));
    EXPECT_EQ(activity.activityLine, ActivityLine::tool("run_command", "make"));

    const auto replied = GeminiParsers::tailActivity(
        lines({{{"type", "PLANNER_RESPONSE"}, {"content", "\n**All** tests pass.\nMore"}}}));
    EXPECT_EQ(replied.activityLine, ActivityLine::firstLine("\n**All** tests pass.\nMore"));
    EXPECT_EQ(replied.lastActivityAt, std::nullopt);

    EXPECT_EQ(GeminiParsers::tailActivity(lines({{{"type", "USER_INPUT"}, {"content", "hi"}}})).activityLine,
              std::nullopt);
    EXPECT_EQ(GeminiParsers::tailActivity(""), TailActivity{});
}

}  // namespace
}  // namespace nuvik::host
