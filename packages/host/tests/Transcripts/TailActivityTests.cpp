#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Files/ISODate.hpp"
#include "Transcripts/TailActivity.hpp"
#include "Transcripts/TranscriptFixtures.hpp"
#include "Transcripts/TranscriptRecord.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

using testing::claudeRecord;
using testing::codexRecord;
using testing::line;
using testing::textBlock;
using testing::toolUse;
using Role = TranscriptEntry::Role;

Date at(const std::string& text) { return *ISODate::parse(std::string_view(text)); }

// Stands in for the Claude adapter's record parser, with the shapes these
// fixtures use: text content, text blocks and tool calls give entries, tool
// results alone give none. It notes what it was asked.
struct ClaudeRecordReader {
    std::vector<std::string> seen;  // uuids, newest first as the tail reader asks
    std::vector<bool> sidechainFlags;

    ClaudeParsers::RecordEntries function() {
        return [this](const Json& record, bool includeSidechain) {
            seen.push_back(record.value("uuid", ""));
            sidechainFlags.push_back(includeSidechain);
            std::vector<TranscriptEntry> entries;
            const auto role = record.at("type") == "assistant" ? Role::assistant : Role::user;
            const auto& content = record.at("message").at("content");
            const auto time = ISODate::parse(record.contains("timestamp") ? record.at("timestamp") : Json());
            if (content.is_string()) {
                entries.push_back(TranscriptEntry::make("e", role, content.get<std::string>(), std::nullopt, time));
                return entries;
            }
            for (const auto& block : content) {
                if (block.at("type") == "text") {
                    entries.push_back(TranscriptEntry::make("e", role, block.at("text").get<std::string>(),
                                                            std::nullopt, time));
                } else if (block.at("type") == "tool_use") {
                    const auto& input = block.at("input");
                    std::string summary = input.value("command", input.value("file_path", ""));
                    entries.push_back(TranscriptEntry::make("e", Role::tool, summary,
                                                            block.at("name").get<std::string>(), time));
                }
            }
            return entries;
        };
    }
};

struct ClaudeTail : ::testing::Test {
    testing::TemporaryDirectory dir;
    std::filesystem::path path = std::filesystem::path(dir.path()) / "0f6c3e1a.jsonl";
    ClaudeRecordReader reader;

    TailActivity read(const std::string& bytes, bool includeSidechain = false) {
        testing::writeBytes(path, bytes);
        return ClaudeParsers::tailActivity(testing::readTail(path), includeSidechain, reader.function());
    }
};

Json userPrompt(const std::string& text, const std::string& timestamp) {
    return claudeRecord("user", text, timestamp);
}

Json toolResult(const std::string& id, const std::string& timestamp) {
    return claudeRecord("user", Json::array({{{"type", "tool_result"}, {"tool_use_id", id}, {"content", "ok"}}}),
                        timestamp);
}

TEST_F(ClaudeTail, TheNewestToolCallGivesTheLineAndTheNewestRecordTheTime) {
    const auto activity = read(
        line(userPrompt("Run the tests", "2026-05-01T09:00:00Z")) +
        line(claudeRecord("assistant", Json::array({textBlock("Running them.")}), "2026-05-01T09:00:05Z")) +
        line(claudeRecord("assistant", Json::array({toolUse("t1", "Bash", {{"command", "make test\n  -j2"}})}),
                          "2026-05-01T09:00:06Z")) +
        line(toolResult("t1", "2026-05-01T09:00:40.500Z")) +
        line({{"type", "file-history-snapshot"}, {"timestamp", "2026-05-01T09:01:00Z"}}) +
        R"({"type":"assistant","uuid":"torn","message":{"content":[{"type":"text","text":"All)");
    EXPECT_EQ(activity, (TailActivity{at("2026-05-01T09:00:40.500Z"), "$ make test"}));
    // The reader stopped at the record that decided; older ones were not parsed.
    EXPECT_EQ(reader.seen, (std::vector<std::string>{"u-2026-05-01T09:00:40.500Z", "u-2026-05-01T09:00:06Z"}));
}

TEST_F(ClaudeTail, ANewestPromptGivesItsTimeAndNoLine) {
    const auto activity =
        read(line(claudeRecord("assistant", Json::array({textBlock("Earlier reply")}), "2026-05-01T09:00:00Z")) +
             line(userPrompt("Next, please", "2026-05-01T09:10:00Z")));
    EXPECT_EQ(activity, (TailActivity{at("2026-05-01T09:10:00Z"), std::nullopt}));
}

TEST_F(ClaudeTail, RecordsTheRowMustNotShowArePassedOverWhole) {
    auto meta = userPrompt("<command-name>/clear</command-name>", "2026-05-01T09:20:00Z");
    meta["isMeta"] = true;
    auto notification = userPrompt("<task-notification>\n<task-id>b1</task-id>\n</task-notification>",
                                   "2026-05-01T09:15:00Z");
    auto blockNotification = claudeRecord(
        "user", Json::array({textBlock("<task-notification>done</task-notification>")}), "2026-05-01T09:16:00Z");
    const auto activity = read(
        line(claudeRecord("assistant", Json::array({textBlock("## **Summary**\nAll green.")}),
                          "2026-05-01T09:00:00Z")) +
        line(claudeRecord("assistant", Json::array({toolUse("t1", "Edit", {{"file_path", "/repo/src/Parser.cpp"}})}),
                          "2026-05-01T09:05:00Z")) +
        line(notification) + line(blockNotification) + line(meta) +
        // Spaced JSON lacks the byte markers the reader looks for.
        R"({"type": "assistant", "timestamp": "2026-05-01T09:30:00Z", "message": {"content": "spaced"}})" "\n" +
        // A marker inside a nested object does not make a record a user record.
        line({{"type", "system"}, {"timestamp", "2026-05-01T09:40:00Z"}, {"origin", {{"type", "user"}}}}));
    EXPECT_EQ(activity, (TailActivity{at("2026-05-01T09:05:00Z"), "Editing Parser.cpp"}));
}

TEST_F(ClaudeTail, APromptThatOnlyMentionsANotificationCounts) {
    const auto activity =
        read(line(claudeRecord("assistant", Json::array({toolUse("t1", "Read", {{"file_path", "/a/b.md"}})}),
                               "2026-05-01T09:00:00Z")) +
             line(userPrompt("What does <task-notification> mean?", "2026-05-01T09:01:00Z")));
    EXPECT_EQ(activity, (TailActivity{at("2026-05-01T09:01:00Z"), std::nullopt}));
}

TEST_F(ClaudeTail, TimeAndLineMayComeFromDifferentRecords) {
    // The newest qualifying record has no time: it gives the line, an older one the time.
    const auto activity =
        read(line(userPrompt("Check the docs", "2026-05-01T08:59:00Z")) +
             line(claudeRecord("assistant", Json::array({toolUse("t1", "Read", {{"file_path", "/d/README.md"}})}), "")));
    EXPECT_EQ(activity, (TailActivity{at("2026-05-01T08:59:00Z"), "Reading README.md"}));
}

TEST_F(ClaudeTail, FileOrderDecidesNotTheTimestamps) {
    const auto activity =
        read(line(claudeRecord("assistant", Json::array({textBlock("Later by the clock")}), "2026-05-01T12:00:00Z")) +
             line(claudeRecord("assistant", Json::array({textBlock("[Written](x) last")}), "2026-05-01T11:00:00Z")));
    EXPECT_EQ(activity, (TailActivity{at("2026-05-01T11:00:00Z"), "Written last"}));
}

TEST_F(ClaudeTail, SidechainRecordsCountOnlyWhenAsked) {
    auto side = claudeRecord("assistant", Json::array({toolUse("s1", "Grep", {{"command", "TODO"}})}),
                             "2026-05-01T09:30:00Z");
    side["isSidechain"] = true;
    const std::string bytes =
        line(claudeRecord("assistant", Json::array({textBlock("Main thread reply")}), "2026-05-01T09:00:00Z")) +
        line(side);

    EXPECT_EQ(read(bytes, false), (TailActivity{at("2026-05-01T09:00:00Z"), "Main thread reply"}));
    EXPECT_EQ(reader.sidechainFlags, std::vector<bool>{false});

    reader = {};
    EXPECT_EQ(read(bytes, true), (TailActivity{at("2026-05-01T09:30:00Z"), "Searching TODO"}));
    EXPECT_EQ(reader.sidechainFlags, std::vector<bool>{true});
}

TEST_F(ClaudeTail, HugeAndBrokenLinesAreSkippedUnparsed) {
    const auto huge = claudeRecord(
        "assistant", Json::array({textBlock(std::string(3 << 20, 'z'))}), "2026-05-01T10:00:00Z");
    const std::string invalidUTF8 =
        R"({"type":"assistant","timestamp":"2026-05-01T10:01:00Z","message":{"content":"bad )" "\xff\xfe" R"("}})" "\n";
    const auto activity =
        read(line(claudeRecord("assistant", Json::array({textBlock("Kept")}), "2026-05-01T09:00:00Z")) +
             invalidUTF8 + line(huge) + "{\"type\":\"user\",\n");
    EXPECT_EQ(activity, (TailActivity{at("2026-05-01T09:00:00Z"), "Kept"}));
    EXPECT_EQ(reader.seen, std::vector<std::string>{"u-2026-05-01T09:00:00Z"});
}

TEST_F(ClaudeTail, ATailWithoutQualifyingRecordsGivesNothing) {
    EXPECT_EQ(read(""), TailActivity{});
    EXPECT_EQ(read("\n\n" + line({{"type", "summary"}, {"timestamp", "2026-05-01T09:00:00Z"}})), TailActivity{});
    // A record whose entries are all tool results leaves the line undecided.
    EXPECT_EQ(read(line(toolResult("t0", "2026-05-01T09:00:00Z"))),
              (TailActivity{at("2026-05-01T09:00:00Z"), std::nullopt}));
}

// Stands in for the Codex adapter's rollout parser: messages and function
// calls give entries, everything else none.
struct CodexRolloutReader {
    std::vector<std::pair<int, std::uint64_t>> asked;

    CodexParsers::TranscriptParse function() {
        return [this](std::string_view bytes, int limit, std::uint64_t startingAt) {
            asked.emplace_back(limit, startingAt);
            std::vector<TranscriptEntry> entries;
            for (const auto& record : TranscriptRecord::records(bytes, startingAt)) {
                if (record.object.value("type", "") != "response_item") continue;
                const auto& payload = record.object.at("payload");
                const auto type = payload.value("type", "");
                if (type == "message") {
                    const auto role = payload.value("role", "") == "assistant" ? Role::assistant : Role::user;
                    entries.push_back(TranscriptEntry::make("m", role, payload.at("content").get<std::string>()));
                } else if (type == "function_call" || type == "local_shell_call") {
                    auto name = payload.contains("name") ? std::optional(payload.at("name").get<std::string>())
                                                         : std::nullopt;
                    entries.push_back(TranscriptEntry::make("c", Role::tool, payload.value("summary", ""), name));
                }
            }
            if (limit >= 0 && entries.size() > static_cast<std::size_t>(limit))
                entries.erase(entries.begin(), entries.end() - limit);
            return entries;
        };
    }
};

struct CodexTail : ::testing::Test {
    testing::TemporaryDirectory dir;
    std::filesystem::path path = std::filesystem::path(dir.path()) / "rollout-2026-05-01T09-00-00-abc.jsonl";
    CodexRolloutReader reader;

    TailActivity read(const std::string& bytes) {
        testing::writeBytes(path, bytes);
        return CodexParsers::tailActivity(testing::readTail(path), reader.function());
    }
};

Json message(const std::string& role, const std::string& text) {
    return {{"type", "message"}, {"role", role}, {"content", text}};
}

TEST_F(CodexTail, TimeOfTheNewestTimedRecordAndLineOfTheNewestEntry) {
    const auto activity = read(
        line(codexRecord("session_meta", {{"id", "abc"}}, "2026-05-01T09:00:00Z")) +
        line(codexRecord("response_item", message("user", "Fix the build"), "2026-05-01T09:00:01Z")) +
        line(codexRecord("response_item", {{"type", "function_call"}, {"name", "shell"}, {"summary", "cargo build"}},
                         "2026-05-01T09:00:02Z")) +
        line(codexRecord("event_msg", {{"type", "token_count"}}, "2026-05-01T09:00:09.250Z")) +
        // The newest record carries no time.
        line(codexRecord("response_item", message("assistant", "> **Fixed** the [build](x).\nMore."), "")) +
        R"({"type":"event_msg","timestamp":"2026-05-01T09:09:00Z","payload":{"ty)");
    EXPECT_EQ(activity, (TailActivity{at("2026-05-01T09:00:09.250Z"), "Fixed the build."}));
    EXPECT_EQ(reader.asked, (std::vector<std::pair<int, std::uint64_t>>{{1, 0}}));
}

TEST_F(CodexTail, ToolCallsAndPromptsAsTheNewestEntry) {
    EXPECT_EQ(read(line(codexRecord("response_item",
                                    {{"type", "local_shell_call"}, {"summary", "ls -la\nsecond"}},
                                    "2026-05-01T09:00:00Z"))),
              (TailActivity{at("2026-05-01T09:00:00Z"), "tool \u00b7 ls -la"}));
    EXPECT_EQ(read(line(codexRecord("response_item",
                                    {{"type", "function_call"}, {"name", "exec_command"}, {"summary", "npm test"}},
                                    "2026-05-01T09:00:00Z"))),
              (TailActivity{at("2026-05-01T09:00:00Z"), "$ npm test"}));
    EXPECT_EQ(read(line(codexRecord("response_item", message("assistant", "Reply"), "2026-05-01T09:00:00Z")) +
                   line(codexRecord("response_item", message("user", "Thanks"), "2026-05-01T09:01:00Z"))),
              (TailActivity{at("2026-05-01T09:01:00Z"), std::nullopt}));
}

TEST_F(CodexTail, OutOfOrderHugeAndBrokenRecords) {
    const auto huge = codexRecord("event_msg", {{"type", "agent_message"}, {"message", std::string(3 << 20, 'z')}},
                                  "2026-05-01T10:00:00Z");
    const auto activity = read(
        line(codexRecord("event_msg", {{"type", "task_started"}}, "2026-05-01T12:00:00Z")) +
        line(codexRecord("response_item", message("assistant", "Done"), "2026-05-01T11:00:00Z")) +
        line(codexRecord("event_msg", {{"type", "x"}}, "not a time")) +
        "{\"type\":\"event_msg\",\"timestamp\":\"2026-05-01T10:30:00Z\",\"payload\":{\"m\":\"\xff\"}}\n" +
        line(huge));
    EXPECT_EQ(activity, (TailActivity{at("2026-05-01T11:00:00Z"), "Done"}));
}

TEST_F(CodexTail, EmptyOrUnreadableTailsGiveNothing) {
    EXPECT_EQ(read(""), TailActivity{});
    EXPECT_EQ(read("not json\n[1]\n{\"timestamp\":\n"), TailActivity{});
}

}  // namespace
}  // namespace nuvik::host
