#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Files/ReadOnlySQLite.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host {
namespace {
namespace fs = std::filesystem;
using namespace ReadOnlySQLite;
using testing::readFile;
using testing::TemporaryDirectory;
using Components = std::vector<std::string>;

// A connection of the database's owner, as the other application holds it.
class OwnerConnection {
public:
    explicit OwnerConnection(const fs::path& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open");
    }
    ~OwnerConnection() { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error(text);
        }
    }

private:
    sqlite3* db_ = nullptr;
};

void makeDatabase(const fs::path& path, const std::string& sql) {
    OwnerConnection owner(path);
    owner.exec(sql);
}

bool folderIsEmpty(const fs::path& folder) { return fs::is_empty(folder); }

ReadOnlySQLiteError sqliteError(const SnapshotError& error) {
    if (const auto* ours = std::get_if<ReadOnlySQLiteError>(&error)) return *ours;
    ADD_FAILURE() << "file-system error: " << std::get<std::error_code>(error).message();
    return ReadOnlySQLiteError::unavailable();
}

// Snapshots `components` beneath `root` and runs `sql` on it, in a private temporary folder.
std::expected<std::vector<Row>, SnapshotError> snapshotQuery(const fs::path& root, const Components& components,
                                                             const std::string& sql, const fs::path& temporary,
                                                             std::int64_t maxBytes = defaultMaxBytes,
                                                             std::size_t limit = 500) {
    SnapshotOptions options;
    options.temporaryFolder = temporary;
    return withSnapshot(
        root, components, maxBytes,
        [&](const fs::path& copy, bool hasWAL) { return queryWithSQLite3({copy, hasWAL, sql, limit}); }, options);
}

struct Fixture {
    TemporaryDirectory dir;
    fs::path base = fs::canonical(dir.path());
    fs::path root = base / "root";
    fs::path temporary = base / "tmp";
    Fixture() {
        fs::create_directories(root / "state");
        fs::create_directories(temporary);
    }
};

TEST(ReadOnlySQLite, InvalidRelativePathsAreRefusedBeforeAnythingIsOpened) {
    Fixture f;
    const auto missingRoot = f.base / "no-such-root";
    const std::vector<Components> cases = {{}, {""}, {"."}, {".."}, {"state", ".."}, {"..", "db"},
                                           {"state", ""}, {"state/db.sqlite"}};
    for (const auto& components : cases) {
        const auto opened = OpenedInput::open(missingRoot, components, defaultMaxBytes);
        ASSERT_FALSE(opened) << ::testing::PrintToString(components);
        EXPECT_EQ(opened.error(), ReadOnlySQLiteError::rejected("invalid relative path"));
        const auto rows = snapshotQuery(missingRoot, components, "SELECT 1", f.temporary);
        ASSERT_FALSE(rows);
        EXPECT_EQ(sqliteError(rows.error()), ReadOnlySQLiteError::rejected("invalid relative path"));
    }
}

TEST(ReadOnlySQLite, PathsThatLeaveTheExpectedPlaceAreRefused) {
    Fixture f;
    const auto outside = f.base / "outside.sqlite";
    makeDatabase(outside, "CREATE TABLE t(x); INSERT INTO t VALUES('private');");
    fs::create_symlink(outside, f.root / "state" / "link.sqlite");
    fs::create_directories(f.base / "elsewhere");
    makeDatabase(f.base / "elsewhere" / "db.sqlite", "CREATE TABLE t(x);");
    fs::create_symlink(f.base / "elsewhere", f.root / "linkdir");
    ASSERT_EQ(::mkfifo((f.root / "state" / "fifo.sqlite").c_str(), 0600), 0);
    fs::create_directories(f.root / "state" / "folder.sqlite");
    std::ofstream(f.root / "plain") << "x";
    fs::create_symlink(f.root, f.base / "rootlink");

    struct Case {
        const char* name;
        fs::path root;
        Components components;
        ReadOnlySQLiteError expected;
    };
    const std::vector<Case> cases = {
        {"link as the database", f.root, {"state", "link.sqlite"},
         ReadOnlySQLiteError::rejected("rejected database file")},
        {"link as a folder on the way", f.root, {"linkdir", "db.sqlite"},
         ReadOnlySQLiteError::rejected("rejected intermediate component")},
        {"file as a folder on the way", f.root, {"plain", "db.sqlite"},
         ReadOnlySQLiteError::rejected("rejected intermediate component")},
        {"FIFO as the database", f.root, {"state", "fifo.sqlite"}, ReadOnlySQLiteError::rejected("not a regular file")},
        {"folder as the database", f.root, {"state", "folder.sqlite"},
         ReadOnlySQLiteError::rejected("not a regular file")},
        {"link as the root", f.base / "rootlink", {"state", "x.sqlite"},
         ReadOnlySQLiteError::rejected("cannot open root directory safely")},
        {"file as the root", f.root / "plain", {"x.sqlite"},
         ReadOnlySQLiteError::rejected("cannot open root directory safely")},
        {"missing root", f.base / "gone", {"state", "db.sqlite"}, ReadOnlySQLiteError::missing()},
        {"missing folder", f.root, {"gone", "db.sqlite"}, ReadOnlySQLiteError::missing()},
        {"missing database", f.root, {"state", "db.sqlite"}, ReadOnlySQLiteError::missing()},
    };
    for (const auto& c : cases) {
        const auto rows = snapshotQuery(c.root, c.components, "SELECT x FROM t", f.temporary);
        ASSERT_FALSE(rows) << c.name;
        EXPECT_EQ(sqliteError(rows.error()), c.expected) << c.name;
    }
    // A missing file is an answer of the safe open, not a failure.
    const auto opened = OpenedInput::open(f.root, Components{"gone", "db.sqlite"}, defaultMaxBytes);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(*opened);
    EXPECT_TRUE(folderIsEmpty(f.temporary));
}

TEST(ReadOnlySQLite, SizeCapIsInclusive) {
    Fixture f;
    const auto path = f.root / "state" / "db.sqlite";
    makeDatabase(path, "CREATE TABLE t(x); INSERT INTO t VALUES('fits');");
    const auto size = static_cast<std::int64_t>(fs::file_size(path));
    const Components components{"state", "db.sqlite"};

    const auto exact = snapshotQuery(f.root, components, "SELECT x FROM t", f.temporary, size);
    ASSERT_TRUE(exact);
    EXPECT_EQ(*exact, (std::vector<Row>{{{"x", "fits"}}}));

    const auto over = snapshotQuery(f.root, components, "SELECT x FROM t", f.temporary, size - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(sqliteError(over.error()), ReadOnlySQLiteError::rejected("exceeds max bytes"));
    EXPECT_TRUE(folderIsEmpty(f.temporary));
}

TEST(ReadOnlySQLite, HotRollbackJournalMeansTheDatabaseIsMoving) {
    struct Case {
        const char* name;
        std::optional<std::string> journal;
        bool inactive;
    };
    const std::vector<Case> cases = {
        {"no journal", std::nullopt, true},
        {"empty journal", std::string(), true},
        {"zeroed header", std::string(8, '\0') + "left-over pages", true},
        {"four bytes", std::string(4, '\0'), false},
        {"live header", std::string("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8) + std::string(100, '\1'), false},
    };
    for (const auto& c : cases) {
        Fixture f;
        makeDatabase(f.root / "db.sqlite", "CREATE TABLE t(x); INSERT INTO t VALUES(1);");
        if (c.journal) std::ofstream(f.root / "db.sqlite-journal", std::ios::binary) << *c.journal;
        const auto inactive = rollbackJournalIsInactive(f.root, Components{"db.sqlite-journal"}, defaultMaxBytes);
        ASSERT_TRUE(inactive) << c.name;
        EXPECT_EQ(*inactive, c.inactive) << c.name;

        const auto rows = snapshotQuery(f.root, {"db.sqlite"}, "SELECT x FROM t", f.temporary);
        if (c.inactive) {
            ASSERT_TRUE(rows) << c.name;
            EXPECT_EQ(rows->size(), 1u) << c.name;
        } else {
            ASSERT_FALSE(rows) << c.name;
            EXPECT_EQ(sqliteError(rows.error()), ReadOnlySQLiteError::movingSnapshot()) << c.name;
        }
        EXPECT_TRUE(folderIsEmpty(f.temporary)) << c.name;
    }
}

TEST(ReadOnlySQLite, ReadsUncheckpointedWritesOfAWriteAheadLogWithoutTouchingTheOriginals) {
    Fixture f;
    const auto path = f.root / "state" / "db.sqlite";
    OwnerConnection owner(path);
    owner.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
               "CREATE TABLE sessions(id INTEGER PRIMARY KEY, title TEXT);");
    owner.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    owner.exec("INSERT INTO sessions(title) VALUES('first'), ('second');");
    ASSERT_GT(fs::file_size(f.root / "state" / "db.sqlite-wal"), 0u);
    const auto databaseBefore = readFile(path);
    const auto walBefore = readFile(f.root / "state" / "db.sqlite-wal");

    fs::path seenCopy;
    bool seenWAL = false;
    SnapshotOptions options;
    options.temporaryFolder = f.temporary;
    const auto rows = withSnapshot(
        f.root, Components{"state", "db.sqlite"}, defaultMaxBytes,
        [&](const fs::path& copy, bool hasWAL) {
            seenCopy = copy;
            seenWAL = hasWAL;
            EXPECT_TRUE(fs::exists(copy));
            EXPECT_EQ(copy.parent_path().parent_path(), f.temporary);
            EXPECT_TRUE(copy.parent_path().filename().string().starts_with("nuvik-sqlite-"));
            struct ::stat st{};
            EXPECT_EQ(::stat(copy.parent_path().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            return queryWithSQLite3({copy, hasWAL, "SELECT id, title FROM sessions ORDER BY id", 500});
        },
        options);
    ASSERT_TRUE(rows);
    EXPECT_TRUE(seenWAL);
    EXPECT_EQ(seenCopy.filename(), "snapshot.sqlite");
    EXPECT_EQ(*rows, (std::vector<Row>{{{"id", "1"}, {"title", "first"}}, {{"id", "2"}, {"title", "second"}}}));
    EXPECT_FALSE(fs::exists(seenCopy.parent_path()));
    EXPECT_TRUE(folderIsEmpty(f.temporary));
    EXPECT_EQ(readFile(path), databaseBefore);
    EXPECT_EQ(readFile(f.root / "state" / "db.sqlite-wal"), walBefore);

    // The owner carries on as before.
    owner.exec("INSERT INTO sessions(title) VALUES('third');");
    const auto later = snapshotQuery(f.root, {"state", "db.sqlite"}, "SELECT count(*) AS n FROM sessions", f.temporary);
    ASSERT_TRUE(later);
    EXPECT_EQ(*later, (std::vector<Row>{{{"n", "3"}}}));
}

TEST(ReadOnlySQLite, ReadsAWriteAheadLogDatabaseClosedCleanly) {
    Fixture f;
    makeDatabase(f.root / "db.sqlite", "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES('kept');");
    ASSERT_FALSE(fs::exists(f.root / "db.sqlite-wal"));
    bool seenWAL = true;
    SnapshotOptions options;
    options.temporaryFolder = f.temporary;
    const auto rows = withSnapshot(
        f.root, Components{"db.sqlite"}, defaultMaxBytes,
        [&](const fs::path& copy, bool hasWAL) {
            seenWAL = hasWAL;
            return queryWithSQLite3({copy, hasWAL, "SELECT x FROM t", 500});
        },
        options);
    ASSERT_TRUE(rows) << sqliteError(rows.error()).reason;
    EXPECT_FALSE(seenWAL);
    EXPECT_EQ(*rows, (std::vector<Row>{{{"x", "kept"}}}));
}

TEST(ReadOnlySQLite, DatabaseChangedWhileCopiedGivesMovingSnapshotAndLeavesNothing) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> change;
    };
    const std::vector<Case> cases = {
        {"database grows",
         [](const fs::path& root) { std::ofstream(root / "db.sqlite", std::ios::app) << std::string(4096, '\0'); }},
        {"write-ahead log appears",
         [](const fs::path& root) { std::ofstream(root / "db.sqlite-wal") << std::string(32, '\1'); }},
        {"hot journal appears",
         [](const fs::path& root) { std::ofstream(root / "db.sqlite-journal") << std::string(512, '\1'); }},
        {"database replaced",
         [](const fs::path& root) {
             fs::copy_file(root / "db.sqlite", root / "new.sqlite");
             fs::rename(root / "new.sqlite", root / "db.sqlite");
         }},
    };
    for (const auto& c : cases) {
        Fixture f;
        makeDatabase(f.root / "db.sqlite", "CREATE TABLE t(x); INSERT INTO t VALUES(1);");
        SnapshotOptions options;
        options.temporaryFolder = f.temporary;
        options.afterOpening = [&] { c.change(f.root); };
        bool ran = false;
        const auto rows = withSnapshot(
            f.root, Components{"db.sqlite"}, defaultMaxBytes,
            [&](const fs::path& copy, bool hasWAL) {
                ran = true;
                return queryWithSQLite3({copy, hasWAL, "SELECT x FROM t", 500});
            },
            options);
        ASSERT_FALSE(rows) << c.name;
        EXPECT_EQ(sqliteError(rows.error()), ReadOnlySQLiteError::movingSnapshot()) << c.name;
        EXPECT_FALSE(ran) << c.name;
        EXPECT_TRUE(folderIsEmpty(f.temporary)) << c.name;
    }
}

TEST(ReadOnlySQLite, BodyFailurePassesThroughAndTheCopyIsRemoved) {
    Fixture f;
    makeDatabase(f.root / "db.sqlite", "CREATE TABLE t(x);");
    SnapshotOptions options;
    options.temporaryFolder = f.temporary;
    const auto rows = withSnapshot(
        f.root, Components{"db.sqlite"}, defaultMaxBytes,
        [&](const fs::path& copy, bool hasWAL) { return queryWithSQLite3({copy, hasWAL, "SELECT * FROM nope", 500}); },
        options);
    ASSERT_FALSE(rows);
    EXPECT_EQ(sqliteError(rows.error()), ReadOnlySQLiteError::queryFailed("no such table: nope"));
    EXPECT_TRUE(folderIsEmpty(f.temporary));
}

TEST(ReadOnlySQLite, RowsFollowTheirColumnsAndTheLimit) {
    Fixture f;
    makeDatabase(f.root / "db.sqlite",
                 "CREATE TABLE t(n INTEGER, note TEXT);"
                 "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i < 600)"
                 " INSERT INTO t SELECT i, CASE WHEN i % 2 THEN 'odd' END FROM c;");
    const auto limited = snapshotQuery(f.root, {"db.sqlite"}, "SELECT n, note FROM t ORDER BY n", f.temporary,
                                       defaultMaxBytes, 500);
    ASSERT_TRUE(limited);
    ASSERT_EQ(limited->size(), 500u);
    EXPECT_EQ(limited->front(), (Row{{"n", "1"}, {"note", "odd"}}));
    EXPECT_EQ((*limited)[1], (Row{{"n", "2"}}));  // NULL: no key at all
    EXPECT_EQ(limited->back(), (Row{{"n", "500"}}));

    struct Case {
        std::string sql;
        std::vector<Row> expected;
    };
    const std::vector<Case> cases = {
        {"SELECT 1 AS a, 'two' AS a", {{{"a", "two"}}}},
        {"SELECT 1 AS a, NULL AS a, 3 AS b", {{{"b", "3"}}}},
        {"SELECT x'FF' AS bad, x'6869' AS good, 1.5 AS real", {{{"bad", std::nullopt}, {"good", "hi"}, {"real", "1.5"}}}},
        {"SELECT 'é' AS text; DROP TABLE t", {{{"text", "é"}}}},
        {"SELECT n FROM t WHERE n > 1000", {}},
    };
    for (const auto& c : cases) {
        const auto rows = snapshotQuery(f.root, {"db.sqlite"}, c.sql, f.temporary);
        ASSERT_TRUE(rows) << c.sql;
        EXPECT_EQ(*rows, c.expected) << c.sql;
    }
    // Only the first statement ran.
    const auto still = snapshotQuery(f.root, {"db.sqlite"}, "SELECT count(*) AS n FROM t", f.temporary);
    ASSERT_TRUE(still);
    EXPECT_EQ(*still, (std::vector<Row>{{{"n", "600"}}}));
}

TEST(ReadOnlySQLite, EscapesOnlyWhatURIsReserve) {
    EXPECT_EQ(immutableFileURI("/tmp/a%b#c?d e/snapshot.sqlite"),
              "file:/tmp/a%25b%23c%3Fd e/snapshot.sqlite?mode=ro&immutable=1");
    EXPECT_EQ(immutableFileURI("/plain/path"), "file:/plain/path?mode=ro&immutable=1");
}

TEST(ReadOnlySQLite, OpensASnapshotWhosePathHoldsURICharacters) {
    Fixture f;
    const auto odd = f.base / "tmp#1?x=%41";
    fs::create_directories(odd);
    makeDatabase(f.root / "db.sqlite", "CREATE TABLE t(x); INSERT INTO t VALUES('found');");
    const auto rows = snapshotQuery(f.root, {"db.sqlite"}, "SELECT x FROM t", odd);
    ASSERT_TRUE(rows) << sqliteError(rows.error()).reason;
    EXPECT_EQ(*rows, (std::vector<Row>{{{"x", "found"}}}));
    EXPECT_TRUE(folderIsEmpty(odd));
}

TEST(ReadOnlySQLite, StatementsAreBoundedAndCannotWrite) {
    Fixture f;
    const auto copy = f.base / "copy.sqlite";
    makeDatabase(copy, "CREATE TABLE t(x); INSERT INTO t VALUES(1);");
    const auto before = readFile(copy);
    struct Case {
        std::string sql;
        ReadOnlySQLiteError expected;
    };
    const std::vector<Case> cases = {
        {"WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i < 2000000) SELECT count(*) FROM c",
         ReadOnlySQLiteError::queryFailed("step failed (9)")},
        {"SELECT hex(randomblob(140000))", ReadOnlySQLiteError::queryFailed("step failed (18)")},
        {"INSERT INTO t VALUES(2)", ReadOnlySQLiteError::queryFailed("step failed (8)")},
        {"SELEKT 1", ReadOnlySQLiteError::queryFailed("near \"SELEKT\": syntax error")},
        {"", ReadOnlySQLiteError::queryFailed("prepare failed")},
    };
    for (bool hasWAL : {false, true}) {
        for (const auto& c : cases) {
            const auto rows = queryWithSQLite3({copy, hasWAL, c.sql, 500});
            ASSERT_FALSE(rows) << c.sql << " wal=" << hasWAL;
            EXPECT_EQ(rows.error(), c.expected) << c.sql << " wal=" << hasWAL;
        }
    }
    // A value just inside the bound (SQLite counts a terminator) is read whole.
    const auto large = queryWithSQLite3({copy, false, "SELECT replace(hex(zeroblob(131071)), '0', 'y') AS v", 500});
    ASSERT_TRUE(large);
    ASSERT_EQ(large->size(), 1u);
    EXPECT_EQ(large->front(), (Row{{"v", std::string(262142, 'y')}}));
    EXPECT_EQ(readFile(copy), before);
}

TEST(ReadOnlySQLite, ConnectionsRefuseLinksAndCarryTheirLimits) {
    Fixture f;
    const auto copy = f.base / "copy.sqlite";
    makeDatabase(copy, "CREATE TABLE t(x);");
    fs::create_symlink(copy, f.base / "link.sqlite");
    for (bool hasWAL : {false, true}) {
        const auto linked = openSQLite3(f.base / "link.sqlite", hasWAL);
        ASSERT_FALSE(linked);
        EXPECT_EQ(linked.error(), ReadOnlySQLiteError::queryFailed("open failed"));

        const auto connection = openSQLite3(copy, hasWAL);
        ASSERT_TRUE(connection);
        sqlite3* db = connection->handle();
        EXPECT_EQ(sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1), 262144);
        auto pragma = [&](const char* sql) {
            sqlite3_stmt* statement = nullptr;
            EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK);
            EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
            const int value = sqlite3_column_int(statement, 0);
            sqlite3_finalize(statement);
            return value;
        };
        EXPECT_EQ(pragma("PRAGMA busy_timeout"), 1000);
        EXPECT_EQ(pragma("PRAGMA trusted_schema"), 0);
        if (hasWAL) {
            EXPECT_EQ(pragma("PRAGMA query_only"), 1);
        }
        EXPECT_TRUE(sqlite3_db_readonly(db, "main") == 1 || pragma("PRAGMA query_only") == 1);
    }
    const auto missing = openSQLite3(f.base / "absent.sqlite", true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ReadOnlySQLiteError::queryFailed("open failed"));
    EXPECT_FALSE(fs::exists(f.base / "absent.sqlite"));
}

}  // namespace
}  // namespace nuvik::host
