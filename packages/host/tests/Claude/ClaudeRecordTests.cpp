// Single-purpose readers of Claude Code's records: turn ends, task
// notifications, titles, the model, project folders and live sessions.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Claude/ClaudeLiveSession.hpp"
#include "Claude/ClaudeParsers.hpp"
#include "Files/ISODate.hpp"

namespace nuvik::host {
namespace {

using Status = SubagentSummary::Status;

std::string line(const Json& record) { return record.dump() + "\n"; }
Date at(std::string_view text) { return *ISODate::parse(text); }

Json prompt(const std::string& text) {
    return {{"type", "user"}, {"uuid", "p-" + text}, {"timestamp", "2026-03-01T10:00:00Z"},
            {"message", {{"role", "user"}, {"content", text}}}};
}
Json reply(const std::string& text, const std::string& timestamp = "2026-03-01T10:00:01Z") {
    return {{"type", "assistant"}, {"uuid", "r-" + text}, {"timestamp", timestamp},
            {"message", {{"role", "assistant"}, {"content", Json::array({{{"type", "text"}, {"text", text}}})}}}};
}
Json ended(const std::string& timestamp) {
    return {{"type", "system"}, {"subtype", "turn_duration"}, {"durationMs", 10}, {"timestamp", timestamp}};
}
Json backgroundStarted(const std::string& task) {
    return {{"type", "user"},
            {"toolUseResult", {{"backgroundTaskId", task}}},
            {"message", {{"role", "user"}, {"content", Json::array({{{"type", "tool_result"}, {"tool_use_id", "t"}}})}}}};
}
std::string notification(const std::string& task, const std::string& status) {
    return "<task-notification>\n<task-id>" + task + "</task-id>\n<status>" + status +
           "</status>\n<summary>done</summary>\n</task-notification>";
}
Json notified(const std::string& task, const std::string& status) { return prompt(notification(task, status)); }

TEST(ClaudeTurnEnd, TheLastTurnsEndIsFoundWalkingBackwards) {
    const std::string T = "2026-03-01T10:00:05Z";
    struct Case {
        std::string name;
        std::vector<Json> records;
        std::optional<ClaudeParsers::TurnEnd> expected;
    };
    Json sideReply = reply("side");
    sideReply["isSidechain"] = true;
    const std::vector<Case> cases{
        {"nothing", {}, std::nullopt},
        {"no events", {{{"type", "file-history-snapshot"}}}, std::nullopt},
        {"ended", {prompt("go"), reply("ok"), ended(T)}, ClaudeParsers::TurnEnd{at(T), false}},
        {"answered", {prompt("go"), reply("ok"), ended(T), prompt("more")}, std::nullopt},
        {"working again", {prompt("go"), ended(T), reply("more")}, std::nullopt},
        {"two ends", {prompt("go"), ended("2026-03-01T10:00:02Z"), reply("x"), ended(T)}, ClaudeParsers::TurnEnd{at(T), false}},
        {"background shell", {prompt("go"), backgroundStarted("b1"), reply("ok"), ended(T)}, ClaudeParsers::TurnEnd{at(T), true}},
        {"background finished", {prompt("go"), backgroundStarted("b1"), ended(T), notified("b1", "completed")},
         ClaudeParsers::TurnEnd{at(T), false}},
        {"background killed", {prompt("go"), backgroundStarted("b1"), ended(T), notified("b1", "killed")},
         ClaudeParsers::TurnEnd{at(T), false}},
        {"other status ignored", {prompt("go"), backgroundStarted("b1"), ended(T), notified("b1", "running")},
         ClaudeParsers::TurnEnd{at(T), true}},
        {"other task finished", {prompt("go"), backgroundStarted("b1"), ended(T), notified("b2", "completed")},
         ClaudeParsers::TurnEnd{at(T), true}},
        {"background after the end", {prompt("go"), ended(T), backgroundStarted("b1")}, std::nullopt},
        {"unreadable time", {prompt("go"), reply("ok"), ended("yesterday")}, std::nullopt},
        {"sidechain ignored", {prompt("go"), reply("ok"), ended(T), sideReply}, ClaudeParsers::TurnEnd{at(T), false}},
    };
    for (const auto& c : cases) {
        std::string bytes;
        for (const auto& record : c.records) bytes += line(record);
        EXPECT_EQ(ClaudeParsers::latestTurnEnd(bytes), c.expected) << c.name;
    }
}

TEST(ClaudeTaskNotifications, SubagentEndsFromNotificationRecords) {
    struct Case {
        std::string name;
        std::vector<std::string> lines;
        std::map<std::string, Status> expected;
    };
    const std::string id = "a0123abcd";
    Json attachment = {{"type", "attachment"},
                       {"attachment", {{"prompt", notification(id, "failed")}, {"origin", {{"kind", "task-notification"}}}}}};
    Json otherOrigin = attachment;
    otherOrigin["attachment"]["origin"]["kind"] = "human";
    Json noPrompt = attachment;
    noPrompt["attachment"].erase("prompt");
    Json elsewhere = {{"type", "assistant"}, {"note", notification(id, "completed")}};
    const std::vector<Case> cases{
        {"completed", {line(notified(id, "completed"))}, {{id, Status::done}}},
        {"complete", {line(notified(id, "complete"))}, {{id, Status::unknown}}},
        {"killed and stopped", {line(notified(id, "killed")), line(notified("a99999999", "stopped"))},
         {{id, Status::stopped}, {"a99999999", Status::stopped}}},
        {"capitals", {line(notified(id, "Completed"))}, {}},
        {"digit", {line(notified(id, "done2"))}, {}},
        {"too long a word", {line(notified(id, std::string(21, 'x')))}, {}},
        {"not an agent id", {line(notified("b0123abcd", "completed")), line(notified("a1234567", "completed"))}, {}},
        {"last wins", {line(notified(id, "failed")), line(notified(id, "completed"))}, {{id, Status::done}}},
        {"attachment", {line(attachment)}, {{id, Status::failed}}},
        {"attachment of another origin", {line(otherOrigin)}, {}},
        {"attachment without prompt", {line(noPrompt)}, {}},
        {"marker in another key", {line(elsewhere)}, {}},
        {"tags past 8,192 characters", {line(prompt(std::string(8'200, 'x') + notification(id, "completed")))}, {}},
    };
    for (const auto& c : cases) {
        std::string bytes;
        for (const auto& l : c.lines) bytes += l;
        EXPECT_EQ(ClaudeParsers::subagentEnds(bytes), c.expected) << c.name;
    }

    // A line just over the 2 MiB limit is skipped, one at the limit is read.
    auto sized = [&](std::size_t size) {
        Json record = notified(id, "completed");
        record["pad"] = "";
        const std::size_t base = record.dump().size();
        record["pad"] = std::string(size - base, 'p');
        return record.dump() + "\n";
    };
    EXPECT_TRUE(ClaudeParsers::subagentEnds(sized(2'097'153)).empty());
    EXPECT_EQ(ClaudeParsers::subagentEnds(sized(2'097'152)).size(), 1u);
}

TEST(ClaudeTaskNotifications, AgentIDs) {
    for (const std::string& good : std::vector<std::string>{"a01234567", "a0123456789abcdef", "a" + std::string(40, 'f')})
        EXPECT_TRUE(ClaudeParsers::isAgentID(good)) << good;
    for (const std::string& bad : std::vector<std::string>{"a1234567", "a" + std::string(41, '0'), "A01234567", "a0123456G", "a0123/567",
                                  "b01234567", "", "a../../x"})
        EXPECT_FALSE(ClaudeParsers::isAgentID(bad)) << bad;
}

TEST(ClaudeTitles, TitlesPromptsAndReplies) {
    const std::string bytes =
        line({{"type", "custom-title"}, {"customTitle", "First name"}}) +
        line({{"type", "ai-title"}, {"aiTitle", "Fixing the build"}}) + line(prompt("<command-name>/init</command-name>")) +
        line(prompt("Please fix the build")) + line(reply("Looking at it")) + line(prompt("and the tests")) +
        line({{"type", "custom-title"}, {"customTitle", "Build fix"}}) + line({{"type", "ai-title"}, {"aiTitle", ""}}) +
        line(reply("All green now")) + line({{"type", "assistant"}, {"message", {{"content", Json::array()}}}});
    const auto titles = ClaudeParsers::titles(bytes);
    EXPECT_EQ(titles.customTitle, "Build fix");
    EXPECT_EQ(titles.aiTitle, "Fixing the build");
    EXPECT_EQ(titles.firstPrompt, "Please fix the build");
    EXPECT_EQ(titles.lastAssistant, "All green now");
    EXPECT_EQ(ClaudeParsers::titles(""), ClaudeParsers::Titles{});
}

TEST(ClaudeModel, NewestMainConversationModelWithItsLine) {
    auto modelLine = [](const std::string& model, const std::string& timestamp) {
        Json record = reply("x", timestamp);
        record["message"]["model"] = model;
        return record;
    };
    Json withEffort = modelLine("claude-opus-4-5", "2026-03-01T10:00:01Z");
    withEffort["effort"] = "high";
    Json side = modelLine("claude-haiku-4-5", "2026-03-01T10:00:02Z");
    side["isSidechain"] = true;
    Json apiError = modelLine("claude-sonnet-4-5", "2026-03-01T10:00:03Z");
    apiError["isApiErrorMessage"] = true;
    Json invalid = modelLine("bad//name", "2026-03-01T10:00:04Z");
    Json unknownEffort = modelLine("claude-sonnet-4-6", "2026-03-01T10:00:05Z");
    unknownEffort["effort"] = "HIGH";

    const std::string head = line(prompt("go"));
    const std::string chosen = line(withEffort);
    std::string bytes = head + chosen + line(side) + line(apiError) + line(invalid);
    auto found = ClaudeParsers::modelRecord(bytes);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->model.name, "claude-opus-4-5");
    EXPECT_EQ(found->model.effort, "high");
    EXPECT_EQ(found->model.observedAt, at("2026-03-01T10:00:01Z"));
    EXPECT_EQ(found->bytes, (std::pair<std::uint64_t, std::uint64_t>{head.size(), head.size() + chosen.size() - 1}));

    bytes += line(unknownEffort);
    found = ClaudeParsers::modelRecord(bytes);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->model.name, "claude-sonnet-4-6");
    EXPECT_FALSE(found->model.effort);
    EXPECT_FALSE(ClaudeParsers::modelRecord(line(prompt("only a prompt"))));
}

TEST(ClaudeProjectFolders, SlugsAndSessionIDs) {
    struct Case {
        std::string cwd;
        std::string slug;
    };
    const std::vector<Case> cases{
        {"/Users/dev/my_app.web", "-Users-dev-my-app-web"},
        {"/home/dév/x", "-home-d-v-x"},
        {"/home/de\u0301v", "-home-d-v"},  // e + combining accent: one character
        {"/tmp/👍🏽ok", "-tmp--ok"},
        {"a\r\nb", "a-b"},
    };
    for (const auto& c : cases) EXPECT_EQ(ClaudeParsers::projectSlug(c.cwd), c.slug) << c.cwd;

    EXPECT_TRUE(ClaudeParsers::isSessionID("0f6c3e1a-77aa-4b1e-9c2d-0123456789ab"));
    EXPECT_TRUE(ClaudeParsers::isSessionID(std::string(64, 'a')));
    for (const std::string& bad : std::vector<std::string>{std::string(65, 'a'), std::string(""), std::string("a/b"), std::string("a.b"),
                                  std::string("a_b"), std::string("..")})
        EXPECT_FALSE(ClaudeParsers::isSessionID(bad)) << bad;
}

TEST(ClaudeLiveSessions, RecordsFromAgentsListAndStateFiles) {
    const auto session = ClaudeParsers::liveSession(Json::parse(R"({
        "pid": 4242.0, "sessionId": "s1", "status": "busy", "cwd": "/w", "waitingFor": "x",
        "name": "  fix \n\n the    build ", "startedAt": 1700000000000, "statusUpdatedAt": 1700000000000,
        "updatedAt": 1, "kind": "0123456789012345678901234567890123456789"})"));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->pid, 4242);
    EXPECT_EQ(session->name, "fix the build");
    EXPECT_EQ(session->updatedAt, at("2023-11-14T22:13:20Z"));
    EXPECT_EQ(session->startedAt, at("2023-11-14T22:13:20Z"));
    EXPECT_EQ(session->kind, "01234567890123456789012345678901");

    struct Case {
        std::string json;
        bool valid;
    };
    for (const auto& c : std::vector<Case>{{R"({"pid":"42","sessionId":"s","status":"idle"})", false},
                                           {R"({"pid":42.5,"sessionId":"s","status":"idle"})", false},
                                           {R"({"pid":4294967296,"sessionId":"s","status":"idle"})", false},
                                           {R"({"pid":42,"status":"idle"})", false},
                                           {R"({"pid":42,"sessionId":"s"})", false},
                                           {R"({"pid":42,"sessionId":"s","status":"idle","cwd":7})", true}})
        EXPECT_EQ(ClaudeParsers::liveSession(Json::parse(c.json)).has_value(), c.valid) << c.json;

    const auto nullStatusTime = ClaudeParsers::stateFile(
        R"({"pid":1,"sessionId":"s","status":"idle","statusUpdatedAt":null,"updatedAt":1700000000000})");
    ASSERT_TRUE(nullStatusTime);
    EXPECT_FALSE(nullStatusTime->updatedAt);
    EXPECT_EQ(ClaudeParsers::stateFile(R"({"pid":1,"sessionId":"s","status":"idle","updatedAt":1700000000000})")->updatedAt,
              at("2023-11-14T22:13:20Z"));
    EXPECT_FALSE(ClaudeParsers::stateFile("[1]"));

    const auto list = ClaudeParsers::agentsList(
        R"([{"pid":1,"sessionId":"a","status":"idle"},{"pid":2,"sessionId":"b"}])");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 1u);
    EXPECT_FALSE(ClaudeParsers::agentsList(R"([{"pid":1,"sessionId":"a","status":"idle"},7])"));
    EXPECT_FALSE(ClaudeParsers::agentsList("not json"));
    EXPECT_FALSE(ClaudeParsers::agentsList(R"({"pid":1})"));
    EXPECT_EQ(ClaudeParsers::agentsList("[]"), std::vector<ClaudeLiveSession>{});
}

TEST(ClaudeLiveSessions, StatusToState) {
    using R = NeedsYouReason;
    struct Case {
        std::string status;
        std::optional<std::string> waitingFor;
        SessionState expected;
    };
    const std::vector<Case> cases{
        {"busy", "permission", SessionState::working()},
        {"shell", std::nullopt, SessionState::working()},
        {"waiting", "dialog open", SessionState::idle()},
        {"waiting", "tool permission prompt", SessionState::needsYou(R::permission)},
        {"waiting", "input", SessionState::needsYou(R::input)},
        {"waiting", std::nullopt, SessionState::needsYou(R::input)},
        {"waiting", "Dialog open", SessionState::needsYou(R::input)},
        {"idle", std::nullopt, SessionState::idle()},
        {"Busy", std::nullopt, SessionState::unknown()},
        {"", std::nullopt, SessionState::unknown()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClaudeParsers::state(c.status, c.waitingFor), c.expected) << c.status << "/" << c.waitingFor.value_or("-");
}

}  // namespace
}  // namespace nuvik::host
