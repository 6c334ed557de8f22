#pragma once
// Codex's state database "state_5.sqlite" with the columns of its threads
// table that the host reads.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace nuvik::host::testing {

struct ThreadRow {
    ThreadRow(std::string id, std::optional<std::string> title, std::int64_t updatedAt,
              std::optional<std::string> rolloutPath, std::string cwd = "/work/project", int archived = 0,
              std::optional<std::string> agentPath = std::nullopt)
        : id(std::move(id)), title(std::move(title)), updatedAt(updatedAt), rolloutPath(std::move(rolloutPath)),
          cwd(std::move(cwd)), archived(archived), agentPath(std::move(agentPath)) {}

    std::string id;
    std::optional<std::string> title;
    std::int64_t updatedAt = 0;
    std::optional<std::string> rolloutPath;
    std::string cwd = "/work/project";
    int archived = 0;
    std::optional<std::string> agentPath;
};

// Codex's state database with the columns the reader looks at.
inline void writeIndex(const std::filesystem::path& base, const std::vector<ThreadRow>& rows) {
    sqlite3* db = nullptr;
    ASSERT_EQ(::sqlite3_open((base / "state_5.sqlite").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(::sqlite3_exec(db,
                             "CREATE TABLE threads (id TEXT PRIMARY KEY, title TEXT, updated_at INTEGER, "
                             "rollout_path TEXT, cwd TEXT, archived INTEGER, agent_path TEXT, model TEXT, "
                             "reasoning_effort TEXT)",
                             nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (const auto& row : rows) {
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(::sqlite3_prepare_v2(db,
                                       "INSERT INTO threads (id, title, updated_at, rollout_path, cwd, archived, "
                                       "agent_path) VALUES (?, ?, ?, ?, ?, ?, ?)",
                                       -1, &insert, nullptr),
                  SQLITE_OK);
        const auto text = [&](int column, const std::optional<std::string>& value) {
            if (value) {
                ::sqlite3_bind_text(insert, column, value->c_str(), -1, SQLITE_TRANSIENT);
            } else {
                ::sqlite3_bind_null(insert, column);
            }
        };
        text(1, row.id);
        text(2, row.title);
        ::sqlite3_bind_int64(insert, 3, row.updatedAt);
        text(4, row.rolloutPath);
        text(5, row.cwd);
        ::sqlite3_bind_int(insert, 6, row.archived);
        text(7, row.agentPath);
        EXPECT_EQ(::sqlite3_step(insert), SQLITE_DONE);
        ::sqlite3_finalize(insert);
    }
    ::sqlite3_close(db);
}

}  // namespace nuvik::host::testing
