// The agents' own records of their model: Claude Code transcript lines, Codex
// rollout lines and Codex's state database.
#include <filesystem>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "Claude/ClaudeParsers.hpp"
#include "Codex/CodexParsers.hpp"
#include "Codex/CodexThreadModel.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

std::string describe(const std::optional<SessionModel>& model) {
    if (!model) return "nothing";
    return model->name.value_or("-") + "/" + model->effort.value_or("-") + (model->observedAt ? " timed" : "");
}

std::string assistant(const std::string& model, const std::string& extra = "") {
    return R"({"type":"assistant","timestamp":"2026-03-01T10:00:00Z","message":{"model":")" + model + R"("})" +
           extra + "}";
}

TEST(ModelRecords, ClaudeTranscriptsGiveTheNewestRealAssistantLine) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"plain", assistant("claude-opus-4-1") + "\n", "claude-opus-4-1/- timed"},
        {"an API error line is passed over",
         assistant("claude-opus-4-1") + "\n" + assistant("claude-haiku-4-5", R"(,"isApiErrorMessage":true)") + "\n",
         "claude-opus-4-1/- timed"},
        {"side chains and meta lines too",
         assistant("claude-opus-4-1") + "\n" + assistant("x1", R"(,"isSidechain":true)") + "\n" +
             assistant("x2", R"(,"isMeta":true)") + "\n",
         "claude-opus-4-1/- timed"},
        {"a name that breaks the rule", assistant("sonnet") + "\n" + assistant("bad name") + "\n", "sonnet/- timed"},
        {"a Claude effort is kept", assistant("opus", R"(,"effort":"xhigh")") + "\n", "opus/xhigh timed"},
        {"another agent's effort is dropped", assistant("opus", R"(,"effort":"ultra")") + "\n", "opus/- timed"},
        {"the message's own effort does not count",
         R"({"type":"assistant","message":{"model":"opus","effort":"high"}})" "\n", "opus/-"},
        {"only user lines", R"({"type":"user","message":{"model":"opus"}})" "\n", "nothing"},
    };
    for (const auto& c : cases) {
        auto found = ClaudeParsers::modelRecord(c.bytes);
        EXPECT_EQ(describe(found ? std::optional(found->model) : std::nullopt), c.expected) << c.name;
    }
}

std::string rollout(const std::string& payload) {
    return R"({"type":"turn_context","timestamp":"2026-03-01T10:00:00Z","payload":)" + payload + "}\n";
}

TEST(ModelRecords, CodexRolloutsGiveTheNewestTurnContext) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string expected;
    };
    const std::string settings = R"("collaboration_mode":{"settings":{"model":"gpt-6-sol","reasoning_effort":"high"}})";
    const std::vector<Case> cases = {
        {"own effort", rollout(R"({"model":"gpt-6-sol","effort":"ultra"})"), "gpt-6-sol/ultra timed"},
        {"effort from the collaboration settings", rollout(R"({"model":"gpt-6-sol",)" + settings + "}"),
         "gpt-6-sol/high timed"},
        {"a null effort wins over the settings", rollout(R"({"model":"gpt-6-sol","effort":null,)" + settings + "}"),
         "gpt-6-sol/- timed"},
        {"a number is no effort", rollout(R"({"model":"gpt-6-sol","effort":3})"), "gpt-6-sol/- timed"},
        {"an unknown effort word", rollout(R"({"model":"gpt-6-sol","effort":"turbo"})"), "gpt-6-sol/- timed"},
        {"settings of another model", rollout(R"({"model":"gpt-6-luna",)" + settings + "}"), "gpt-6-luna/- timed"},
        {"a payload that is no object", rollout(R"({"model":"gpt-6-sol"})") + rollout(R"("gpt-6-luna")"),
         "gpt-6-sol/- timed"},
        {"a bad model name", rollout(R"({"model":"gpt-6-sol"})") + rollout(R"({"model":"../x"})"), "gpt-6-sol/- timed"},
        {"session metadata counts too",
         R"({"type":"session_meta","payload":{"model":"gpt-6-astra"}})" "\n", "gpt-6-astra/-"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(CodexParsers::sessionModel(c.bytes)), c.expected) << c.name;
}

TEST(ModelRecords, CodexStateDatabaseRowsMustHoldUsableText) {
    testing::TemporaryDirectory folder;
    const std::filesystem::path base = std::filesystem::path(folder.path()) / ".codex";
    std::filesystem::create_directories(base);
    auto path = [&](int n) {
        return (base / "sessions" / ("rollout-2026-03-01T10-00-00-0000000" + std::to_string(n) +
                                     "-0000-4000-8000-000000000000.jsonl"))
            .string();
    };
    auto id = [](int n) { return "0000000" + std::to_string(n) + "-0000-4000-8000-000000000000"; };
    ::sqlite3* db = nullptr;
    ASSERT_EQ(::sqlite3_open((base / "state_5.sqlite").c_str(), &db), SQLITE_OK);
    const std::string rows =
        "CREATE TABLE threads (id TEXT, rollout_path TEXT, model, reasoning_effort);"
        "INSERT INTO threads VALUES ('" + id(1) + "', '" + path(1) + "', 'gpt-6-sol', 'high');"
        "INSERT INTO threads VALUES ('" + id(2) + "', '" + path(2) + "', '" + std::string(129, 'm') + "', 'high');"
        "INSERT INTO threads VALUES ('" + id(3) + "', '" + path(3) + "', '" + std::string(128, 'm') + "', 'default');"
        "INSERT INTO threads VALUES ('" + id(4) + "', '" + path(4) + "', 42, 'high');"
        "INSERT INTO threads VALUES ('" + id(5) + "', '" + path(5) + "', 'gpt-6-sol', 'very high');"
        "INSERT INTO threads VALUES ('" + id(6) + "', '" + path(6) + "', 'gpt-6-sol', NULL);";
    ASSERT_EQ(::sqlite3_exec(db, rows.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    ::sqlite3_close(db);

    struct Case {
        std::string name;
        int row;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{{"a plain row", 1, "gpt-6-sol/high"},
                                           {"a model of 129 bytes is not selected", 2, "nothing"},
                                           {"128 bytes, default effort", 3, std::string(128, 'm') + "/-"},
                                           {"a number is no model name", 4, "nothing"},
                                           {"an effort that breaks the name rule", 5, "gpt-6-sol/-"},
                                           {"no effort", 6, "gpt-6-sol/-"}})
        EXPECT_EQ(describe(CodexThreadModel::read(base, path(c.row))), c.expected) << c.name;
}

}  // namespace
}  // namespace nuvik::host
