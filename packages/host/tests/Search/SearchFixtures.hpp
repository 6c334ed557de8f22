#pragma once
// Transcript folders of a temporary home, written the way Claude Code and
// Codex lay them out, and a direct look into the index file.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "support/ChildProcess.hpp"
#include "nuvik/WireCoding.hpp"

namespace nuvik::host::testing {

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Modification time in whole seconds since 1970.
inline void setModified(const std::filesystem::path& path, std::int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// One Claude Code message record.
inline std::string claudeLine(const std::string& type, const std::string& text, const std::string& session,
                              const std::string& cwd, const std::string& timestamp = "2026-01-05T10:00:00Z") {
    Json record = {{"type", type},
                   {"sessionId", session},
                   {"cwd", cwd},
                   {"timestamp", timestamp},
                   {"message", {{"role", type}, {"content", text}}}};
    return record.dump() + "\n";
}

inline std::string codexMeta(const std::string& id, const std::string& cwd, bool subagent = false) {
    Json payload = {{"id", id}, {"cwd", cwd}};
    if (subagent) payload["parent_thread_id"] = "019a0000-0000-7000-8000-000000000000";
    return Json{{"type", "session_meta"}, {"payload", payload}}.dump() + "\n";
}

inline std::string codexMessage(const std::string& role, const std::string& text,
                                const std::string& timestamp = "2026-01-05T10:00:00Z") {
    Json content = Json::array({{{"type", role == "user" ? "input_text" : "output_text"}, {"text", text}}});
    return Json{{"type", "response_item"},
                {"timestamp", timestamp},
                {"payload", {{"type", "message"}, {"role", role}, {"content", content}}}}
               .dump() +
           "\n";
}

// A temporary home with a data directory beside it.
struct SearchHome {
    TemporaryDirectory dir;
    std::filesystem::path home = std::filesystem::path(dir.path()) / "home";
    std::filesystem::path data = std::filesystem::path(dir.path()) / "data";
    std::filesystem::path index = data / "AgentSessionSearch" / "index.sqlite";

    SearchHome() {
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(data);
    }

    std::filesystem::path claude(const std::string& project, const std::string& session) const {
        return home / ".claude" / "projects" / project / (session + ".jsonl");
    }
    std::filesystem::path codex(const std::string& id) const {
        return home / ".codex" / "sessions" / "2026" / "01" / "05" / ("rollout-2026-01-05T10-00-00-" + id + ".jsonl");
    }
    // Writes a Claude Code conversation of user and assistant texts.
    std::filesystem::path writeClaude(const std::string& project, const std::string& session, const std::string& cwd,
                                      const std::vector<std::string>& texts, std::int64_t modified = 1'767'600'000,
                                      const std::string& timestamp = "2026-01-05T10:00:00Z") const {
        std::string body;
        bool user = true;
        for (const auto& text : texts) {
            body += claudeLine(user ? "user" : "assistant", text, session, cwd, timestamp);
            user = !user;
        }
        auto path = claude(project, session);
        writeText(path, body);
        setModified(path, modified);
        return path;
    }
};

// Rows of a query on the database file, columns joined by "|".
inline std::vector<std::string> sqlRows(const std::filesystem::path& file, const std::string& sql) {
    std::vector<std::string> out;
    ::sqlite3* db = nullptr;
    if (::sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ::sqlite3_close(db);
        return {"<cannot open>"};
    }
    ::sqlite3_stmt* statement = nullptr;
    if (::sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ::sqlite3_close(db);
        return {"<cannot prepare>"};
    }
    while (::sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < ::sqlite3_column_count(statement); ++i) {
            if (i) row += "|";
            const auto* text = ::sqlite3_column_text(statement, i);
            row += text ? reinterpret_cast<const char*>(text) : "NULL";
        }
        out.push_back(row);
    }
    ::sqlite3_finalize(statement);
    ::sqlite3_close(db);
    return out;
}

inline void sqlExecute(const std::filesystem::path& file, const std::string& sql) {
    ::sqlite3* db = nullptr;
    ::sqlite3_open(file.c_str(), &db);
    ::sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    ::sqlite3_close(db);
}

}  // namespace nuvik::host::testing
