#include "Codex/CodexThreadModel.hpp"

#include <memory>

#include <sqlite3.h>

#include "Codex/CodexParsers.hpp"
#include "Files/ReadOnlySQLite.hpp"

namespace nuvik::host::CodexThreadModel {

namespace {

constexpr std::string_view query =
    "SELECT model, reasoning_effort FROM threads\n"
    "WHERE id = ? AND rollout_path = ? AND length(CAST(model AS BLOB)) BETWEEN 1 AND 128";

struct Finalize {
    void operator()(::sqlite3_stmt* statement) const { ::sqlite3_finalize(statement); }
};

std::optional<std::string> columnText(::sqlite3_stmt* statement, int column) {
    // Only a text column names a model; numbers and blobs are not converted.
    if (::sqlite3_column_type(statement, column) != SQLITE_TEXT) return std::nullopt;
    const auto* text = ::sqlite3_column_text(statement, column);
    if (!text) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(::sqlite3_column_bytes(statement, column)));
}

}  // namespace

std::optional<SessionModel> read(const std::filesystem::path& base, const std::string& rollout) {
    const auto thread = CodexParsers::threadID(std::filesystem::path(rollout).filename().string());
    if (!thread) return std::nullopt;
    // Codex may be writing the database: read a consistent private copy, and
    // never make files (a journal, a lock) in Codex's folder.
    auto found = ReadOnlySQLite::withSnapshot(
        base, {"state_5.sqlite"}, ReadOnlySQLite::defaultMaxBytes,
        [&](const std::filesystem::path& copy, bool hasWAL) -> std::expected<std::optional<SessionModel>,
                                                                             ReadOnlySQLiteError> {
            auto connection = ReadOnlySQLite::openSQLite3(copy, hasWAL);
            if (!connection) return std::unexpected(connection.error());
            ::sqlite3_stmt* raw = nullptr;
            if (::sqlite3_prepare_v2(connection->handle(), query.data(), static_cast<int>(query.size()), &raw,
                                     nullptr) != SQLITE_OK)
                return std::unexpected(ReadOnlySQLiteError::queryFailed("prepare failed"));
            std::unique_ptr<::sqlite3_stmt, Finalize> statement{raw};
            if (::sqlite3_bind_text(raw, 1, thread->c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
                ::sqlite3_bind_text(raw, 2, rollout.c_str(), static_cast<int>(rollout.size()), SQLITE_TRANSIENT) !=
                    SQLITE_OK)
                return std::unexpected(ReadOnlySQLiteError::queryFailed("bind failed"));
            if (::sqlite3_step(raw) != SQLITE_ROW) return std::optional<SessionModel>{};
            const auto name = columnText(raw, 0);
            if (!name || !ModelChange::validName(*name)) return std::optional<SessionModel>{};
            SessionModel model;
            model.name = name;
            if (auto effort = columnText(raw, 1);
                effort && ModelChange::validName(*effort) && *effort != "default")
                model.effort = std::move(effort);
            return std::optional<SessionModel>{std::move(model)};
        });
    if (!found) return std::nullopt;
    return *found;
}

}  // namespace nuvik::host::CodexThreadModel
