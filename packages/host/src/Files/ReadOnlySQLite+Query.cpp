#include <sqlite3.h>

#include "Files/ReadOnlySQLite.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::ReadOnlySQLite {

namespace {

constexpr int instructionBudget = 500'000;
constexpr int maxValueBytes = 262'144;
constexpr int busyTimeoutMilliseconds = 1'000;

struct FinalizeStatement {
    void operator()(::sqlite3_stmt* statement) const { ::sqlite3_finalize(statement); }
};

}  // namespace

void Connection::Close::operator()(::sqlite3* db) const { ::sqlite3_close_v2(db); }

std::string immutableFileURI(std::string_view path) {
    std::string uri = "file:";
    for (char c : path) {
        switch (c) {
            case '%': uri += "%25"; break;
            case '#': uri += "%23"; break;
            case '?': uri += "%3F"; break;
            default: uri += c;
        }
    }
    uri += "?mode=ro&immutable=1";
    return uri;
}

std::expected<Connection, ReadOnlySQLiteError> openSQLite3(const std::filesystem::path& copy, bool hasWAL) {
    ::sqlite3* raw = nullptr;
    int rc;
    if (hasWAL) {
        rc = ::sqlite3_open_v2(copy.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    } else {
        const auto uri = immutableFileURI(copy.native());
        rc = ::sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW,
                               nullptr);
    }
    Connection connection{raw};
    if (rc != SQLITE_OK) return std::unexpected(ReadOnlySQLiteError::queryFailed("open failed"));

    ::sqlite3* db = connection.handle();
    ::sqlite3_busy_timeout(db, busyTimeoutMilliseconds);
    // Asked only once a statement has used its whole budget: always stop it there.
    ::sqlite3_progress_handler(db, instructionBudget, [](void*) { return 1; }, nullptr);
    ::sqlite3_limit(db, SQLITE_LIMIT_LENGTH, maxValueBytes);
    // The schema is the other application's: its views and triggers may not
    // call functions with side effects, and nothing may edit the schema.
    ::sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    ::sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    if (hasWAL && ::sqlite3_exec(db, "PRAGMA query_only = ON", nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(ReadOnlySQLiteError::queryFailed("open failed"));
    return connection;
}

std::expected<std::vector<Row>, ReadOnlySQLiteError> queryWithSQLite3(const QuerySpec& spec) {
    auto connection = openSQLite3(spec.copyURL, spec.hasWAL);
    if (!connection) return std::unexpected(connection.error());
    ::sqlite3* db = connection->handle();

    ::sqlite3_stmt* raw = nullptr;
    const int prepared = ::sqlite3_prepare_v2(db, spec.sql.data(), static_cast<int>(spec.sql.size()), &raw, nullptr);
    std::unique_ptr<::sqlite3_stmt, FinalizeStatement> statement{raw};
    if (prepared != SQLITE_OK || !statement) {
        // Text without any statement prepares "successfully" into nothing.
        const char* message = prepared != SQLITE_OK ? ::sqlite3_errmsg(db) : nullptr;
        return std::unexpected(
            ReadOnlySQLiteError::queryFailed(message && *message ? std::string(message) : "prepare failed"));
    }

    const int columns = ::sqlite3_column_count(statement.get());
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) {
        const char* name = ::sqlite3_column_name(statement.get(), i);
        names.push_back(name ? std::string(name) : "col_" + std::to_string(i));
    }

    std::vector<Row> rows;
    for (;;) {
        const int rc = ::sqlite3_step(statement.get());
        if (rc == SQLITE_DONE) return rows;
        if (rc != SQLITE_ROW) return std::unexpected(ReadOnlySQLiteError::queryFailed("step failed (" + std::to_string(rc) + ")"));
        if (rows.size() >= spec.limit) return rows;
        Row row;
        for (int i = 0; i < columns; ++i) {
            const auto& name = names[static_cast<std::size_t>(i)];
            const unsigned char* text = ::sqlite3_column_type(statement.get(), i) == SQLITE_NULL
                                            ? nullptr
                                            : ::sqlite3_column_text(statement.get(), i);
            if (!text) {
                row.erase(name);
                continue;
            }
            const int length = std::min(::sqlite3_column_bytes(statement.get(), i), maxValueBytes);
            std::string_view bytes(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
            row[name] = text::isValidUTF8(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
        }
        rows.push_back(std::move(row));
    }
}

}  // namespace nuvik::host::ReadOnlySQLite
