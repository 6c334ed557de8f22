#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "Codex/CodexThreadModel.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

const std::string idA = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string idB = "bbbbbbbb-0000-4000-8000-000000000002";
const std::string idC = "cccccccc-0000-4000-8000-000000000003";
const std::string idD = "dddddddd-0000-4000-8000-000000000004";

// Codex's state database with the columns the model lookup reads.
void writeDatabase(const std::filesystem::path& file, const std::vector<std::array<std::string, 4>>& rows) {
    ::sqlite3* db = nullptr;
    ASSERT_EQ(::sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(::sqlite3_exec(db,
                             "CREATE TABLE threads (id TEXT PRIMARY KEY, rollout_path TEXT, model TEXT, "
                             "reasoning_effort TEXT, cwd TEXT, archived INTEGER DEFAULT 0)",
                             nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (const auto& row : rows) {
        ::sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(::sqlite3_prepare_v2(
                      db, "INSERT INTO threads (id, rollout_path, model, reasoning_effort) VALUES (?, ?, ?, ?)", -1,
                      &statement, nullptr),
                  SQLITE_OK);
        for (int i = 0; i < 4; ++i)
            ::sqlite3_bind_text(statement, i + 1, row[static_cast<std::size_t>(i)].c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(::sqlite3_step(statement), SQLITE_DONE);
        ::sqlite3_finalize(statement);
    }
    ::sqlite3_close(db);
}

TEST(CodexThreadModel, ReadsTheRowOfTheThreadAndItsRollout) {
    testing::TemporaryDirectory folder;
    const std::filesystem::path base = std::filesystem::path(folder.path()) / ".codex";
    std::filesystem::create_directories(base);
    const auto rollout = [&](const std::string& id, const std::string& extra = "") {
        return (base / "sessions" / ("rollout-2026-01-02T10-00-00" + extra + "-" + id + ".jsonl")).string();
    };

    EXPECT_FALSE(CodexThreadModel::read(base, rollout(idA)).has_value());  // no database yet

    writeDatabase(base / "state_5.sqlite",
                  {{idA, rollout(idA), "gpt-5-codex", "high"},
                   {idB, rollout(idB, "'quote"), "o3", "default"},
                   {idC, rollout(idC), "", "low"},
                   {idD, rollout(idD), "not a model", "low"}});

    const auto found = CodexThreadModel::read(base, rollout(idA));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, (SessionModel{"gpt-5-codex", "high", std::nullopt, std::nullopt}));

    // A quote in the path is a value, and "default" is no effort.
    const auto quoted = CodexThreadModel::read(base, rollout(idB, "'quote"));
    ASSERT_TRUE(quoted.has_value());
    EXPECT_EQ(quoted->name, "o3");
    EXPECT_FALSE(quoted->effort.has_value());

    EXPECT_FALSE(CodexThreadModel::read(base, rollout(idA, "-moved")).has_value());  // another rollout
    EXPECT_FALSE(CodexThreadModel::read(base, rollout(idC)).has_value());            // empty model
    EXPECT_FALSE(CodexThreadModel::read(base, rollout(idD)).has_value());            // unusable name
    EXPECT_FALSE(CodexThreadModel::read(base, (base / "sessions" / "rollout-x.jsonl").string()).has_value());
    // Nothing was left behind in Codex's folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(base), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace nuvik::host
