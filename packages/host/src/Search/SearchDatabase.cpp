#include "Search/SearchDatabase.hpp"

#include <climits>
#include <cstdlib>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include "Platform/FileDescriptor.hpp"

namespace nuvik::host {

namespace {

constexpr const char* filesSchema =
    "CREATE TABLE IF NOT EXISTS files(\n"
    "  path TEXT PRIMARY KEY, cursor TEXT, agent TEXT, session TEXT, folder TEXT,\n"
    "  worktree TEXT, project TEXT, messages INTEGER, activity REAL, catalogTitle TEXT, sampled INTEGER)";
constexpr const char* contentsSchema = "CREATE VIRTUAL TABLE IF NOT EXISTS contents USING fts5(title, body)";

std::unexpected<SearchDatabase::Failure> unavailable() {
    return std::unexpected(SearchDatabase::Failure::unavailable);
}

std::optional<std::string> realPath(const std::filesystem::path& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

struct Statement {
    ::sqlite3_stmt* statement = nullptr;
    ~Statement() { ::sqlite3_finalize(statement); }
};

}  // namespace

std::string SearchDatabase::message(Failure) { return "The search index is not available."; }

void SearchDatabase::Close::operator()(::sqlite3* db) const { ::sqlite3_close(db); }

std::expected<SearchDatabase, SearchDatabase::Failure> SearchDatabase::open(const std::filesystem::path& location) {
    const auto folder = location.parent_path();
    const auto directory = realPath(folder.parent_path());
    if (!directory) return unavailable();
    const std::string folderPath = *directory + "/" + folder.filename().string();

    // The two descriptors only prove that neither the folder nor the file is
    // a link and that the file is a regular file; SQLite opens by path.
    FileDescriptor folderFD(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folderFD.valid()) return unavailable();
    const std::string name = location.filename().string();
    FileDescriptor fileFD(
        ::openat(folderFD.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fileFD.valid()) return unavailable();
    struct ::stat status{};
    if (::fstat(fileFD.get(), &status) != 0 || !S_ISREG(status.st_mode)) return unavailable();

    const std::string path = folderPath + "/" + name;
    ::sqlite3* raw = nullptr;
    const int opened =
        ::sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    SearchDatabase database(raw);
    if (opened != SQLITE_OK || raw == nullptr) return unavailable();
    // A reader elsewhere (another connection, a backup) holds its lock only
    // briefly; failing the write would end the background building.
    ::sqlite3_busy_timeout(raw, busyTimeoutMilliseconds);
    (void)fileFD.close();
    (void)folderFD.close();

    if (auto prepared = database.prepareSchema(); !prepared) return std::unexpected(prepared.error());
    return database;
}

std::expected<void, SearchDatabase::Failure> SearchDatabase::prepareSchema() {
    for (const char* sql : {"PRAGMA temp_store=MEMORY", filesSchema, contentsSchema})
        if (auto done = execute(sql); !done) return done;

    std::string version;
    bool first = true;
    auto reading = rows("PRAGMA user_version", {}, [&](const Row& row) {
        if (first && !row.empty()) version = row.front();
        first = false;
    });
    if (!reading) return reading;
    if (version != "0") return {};

    // A new file, or one from before the layout had a version: start empty.
    if (auto begun = execute("BEGIN IMMEDIATE"); !begun) return begun;
    for (const char* sql : {"DELETE FROM contents", "DELETE FROM files", "PRAGMA user_version=1", "COMMIT"}) {
        if (auto done = execute(sql); !done) {
            (void)execute("ROLLBACK");
            return done;
        }
    }
    return {};
}

std::expected<void, SearchDatabase::Failure> SearchDatabase::execute(std::string_view sql,
                                                                      const std::vector<std::string>& arguments) {
    return rows(sql, arguments, [](const Row&) {});
}

std::expected<void, SearchDatabase::Failure> SearchDatabase::rows(std::string_view sql,
                                                                   const std::vector<std::string>& arguments,
                                                                   const Reader& read) {
    const std::string text(sql);
    Statement statement;
    if (::sqlite3_prepare_v2(handle_.get(), text.c_str(), -1, &statement.statement, nullptr) != SQLITE_OK ||
        statement.statement == nullptr)
        return unavailable();
    int index = 1;
    for (const auto& argument : arguments) {
        if (::sqlite3_bind_text(statement.statement, index++, argument.data(), static_cast<int>(argument.size()),
                                SQLITE_TRANSIENT) != SQLITE_OK)
            return unavailable();
    }
    for (;;) {
        const int step = ::sqlite3_step(statement.statement);
        if (step == SQLITE_DONE) return {};
        if (step != SQLITE_ROW) return unavailable();
        const int columns = ::sqlite3_column_count(statement.statement);
        Row row;
        row.reserve(static_cast<std::size_t>(columns));
        for (int column = 0; column < columns; ++column) {
            const auto* value = ::sqlite3_column_text(statement.statement, column);
            const int bytes = ::sqlite3_column_bytes(statement.statement, column);
            row.emplace_back(value ? std::string(reinterpret_cast<const char*>(value), static_cast<std::size_t>(bytes))
                                   : std::string());
        }
        read(row);
    }
}

}  // namespace nuvik::host
