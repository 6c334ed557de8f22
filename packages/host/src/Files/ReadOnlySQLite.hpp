#pragma once
// Reads of SQLite databases that other applications own and may be writing.
// The database is opened beneath a root without following links, copied
// (with its write-ahead log) into a private temporary folder only when the
// copy is consistent, queried there under fixed limits, and the copy is
// deleted. The owner's files are only ever read through our own descriptors.
//
// Everything here blocks (file copies, SQLite): run it on the blocking pool.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Files/ReadOnlySQLiteError.hpp"
#include "Platform/FileDescriptor.hpp"

struct sqlite3;

namespace nuvik::host::ReadOnlySQLite {

inline constexpr std::int64_t defaultMaxBytes = 33'554'432;

// Which file, and which version of it: its status-change time moves with any write.
struct Stamp {
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    std::int64_t size = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    bool operator==(const Stamp&) const = default;
};

struct OpenedInput {
    FileDescriptor file;
    Stamp stamp;

    // The regular file at `beneath` joined with `relativeComponents`, opened
    // read-only with no link followed below the root (nor the root itself as
    // its last component). Nothing when a piece of the path does not exist.
    static std::expected<std::optional<OpenedInput>, ReadOnlySQLiteError> open(
        const std::filesystem::path& beneath, const std::vector<std::string>& relativeComponents, std::int64_t maxBytes);
};

// Whether the rollback journal at the components is absent or not hot.
std::expected<bool, ReadOnlySQLiteError> rollbackJournalIsInactive(const std::filesystem::path& beneath,
                                                                   const std::vector<std::string>& components,
                                                                   std::int64_t maxBytes);

// An open SQLite connection, closed when released.
class Connection {
public:
    explicit Connection(::sqlite3* handle) : handle_(handle) {}
    ::sqlite3* handle() const { return handle_.get(); }

private:
    struct Close {
        void operator()(::sqlite3* db) const;
    };
    std::unique_ptr<::sqlite3, Close> handle_;
};

// "file:<path>?mode=ro&immutable=1", with "%", "#" and "?" in the path escaped.
std::string immutableFileURI(std::string_view path);

// Opens a snapshot copy without following links: read-write when a
// write-ahead log sits beside it (SQLite writes its index next to the copy;
// queries stay read-only), else read-only and immutable. No statement may run
// more than 500,000 instructions, no value may exceed 262,144 bytes, and a
// busy database is waited for at most one second.
std::expected<Connection, ReadOnlySQLiteError> openSQLite3(const std::filesystem::path& copy, bool hasWAL);

struct QuerySpec {
    std::filesystem::path copyURL;
    bool hasWAL = false;
    std::string sql;
    std::size_t limit = 0;
};

// Column name to text; a NULL column is left out, and a value that is not
// valid UTF-8 is present without text.
using Row = std::map<std::string, std::optional<std::string>>;

// Runs the first statement of `spec.sql` on a snapshot; at most `spec.limit` rows.
std::expected<std::vector<Row>, ReadOnlySQLiteError> queryWithSQLite3(const QuerySpec& spec);

// What stops a snapshot: one of ours, or the file system's own error while
// making the temporary folder or writing the copy.
using SnapshotError = std::variant<ReadOnlySQLiteError, std::error_code>;

struct SnapshotOptions {
    // Where the private folder is made; the user's temporary folder when empty.
    std::filesystem::path temporaryFolder;
    // Runs once the database is opened and stamped, before its bytes are
    // copied: the window in which a writer makes the copy inconsistent.
    std::function<void()> afterOpening;
};

// A consistent private copy of a database in a folder of its own, removed
// with everything in it when the snapshot goes.
class Snapshot {
public:
    static std::expected<Snapshot, SnapshotError> take(const std::filesystem::path& beneath,
                                                       const std::vector<std::string>& relativeComponents,
                                                       std::int64_t maxBytes, const SnapshotOptions& options = {});
    Snapshot(Snapshot&& other) noexcept;
    Snapshot& operator=(Snapshot&&) = delete;
    ~Snapshot();

    // ".../nuvik-sqlite-<UUID>/snapshot.sqlite"
    const std::filesystem::path& database() const { return database_; }
    bool hasWAL() const { return hasWAL_; }

private:
    Snapshot(std::filesystem::path folder, std::filesystem::path database, bool hasWAL)
        : folder_(std::move(folder)), database_(std::move(database)), hasWAL_(hasWAL) {}
    std::filesystem::path folder_;
    std::filesystem::path database_;
    bool hasWAL_ = false;
};

// Snapshots the database at `beneath` joined with `relativeComponents` and
// runs `body(snapshotDatabase, hasWAL)`, which returns
// std::expected<T, ReadOnlySQLiteError>; the snapshot is removed afterwards
// whatever happens.
template <class Body>
auto withSnapshot(const std::filesystem::path& beneath, const std::vector<std::string>& relativeComponents,
                  std::int64_t maxBytes, Body&& body, const SnapshotOptions& options = {})
    -> std::expected<typename std::invoke_result_t<Body&, const std::filesystem::path&, bool>::value_type,
                     SnapshotError> {
    auto snapshot = Snapshot::take(beneath, relativeComponents, maxBytes, options);
    if (!snapshot) return std::unexpected(snapshot.error());
    auto result = body(snapshot->database(), snapshot->hasWAL());
    if (!result) return std::unexpected(SnapshotError{std::move(result.error())});
    return std::move(*result);
}

// The usual combination: snapshot, run one statement, at most `limit` rows.
std::expected<std::vector<Row>, SnapshotError> query(const std::filesystem::path& beneath,
                                                     const std::vector<std::string>& relativeComponents,
                                                     std::int64_t maxBytes, std::string sql, std::size_t limit);

}  // namespace nuvik::host::ReadOnlySQLite
