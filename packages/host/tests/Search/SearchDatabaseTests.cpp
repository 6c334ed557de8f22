#include <filesystem>

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Search/SearchDatabase.hpp"
#include "Search/SearchFixtures.hpp"

namespace nuvik::host::testing {
namespace {

namespace fs = std::filesystem;

struct DatabaseFolder {
    SearchHome home;
    fs::path folder = home.data / "AgentSessionSearch";
    DatabaseFolder() { fs::create_directories(folder); }
};

TEST(SearchDatabase, OpeningAnEmptyFolderCreatesAPrivateVersionedFileWithBothTables) {
    DatabaseFolder f;
    auto db = SearchDatabase::open(f.home.index);
    ASSERT_TRUE(db.has_value());
    struct ::stat status{};
    ASSERT_EQ(::stat(f.home.index.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(sqlRows(f.home.index, "PRAGMA user_version"), std::vector<std::string>{"1"});
    EXPECT_EQ(sqlRows(f.home.index, "SELECT name FROM sqlite_master WHERE name IN ('files','contents') ORDER BY name"),
              (std::vector<std::string>{"contents", "files"}));
}

TEST(SearchDatabase, OnlyAnUnversionedFileIsEmptiedOnOpen) {
    struct Case {
        int version;
        std::size_t filesLeft;
        int versionAfter;
    };
    for (const auto& c : {Case{0, 0, 1}, Case{1, 1, 1}, Case{2, 1, 2}}) {
        DatabaseFolder f;
        {
            auto db = SearchDatabase::open(f.home.index);
            ASSERT_TRUE(db.has_value());
            ASSERT_TRUE(db->execute("INSERT INTO files(path) VALUES(?)", {"/t.jsonl"}).has_value());
            ASSERT_TRUE(db->execute("INSERT INTO contents(rowid,title) VALUES(?,?)", {"2097152", "kept"}).has_value());
            ASSERT_TRUE(db->execute(fmt::format("PRAGMA user_version={}", c.version)).has_value());
        }
        auto reopened = SearchDatabase::open(f.home.index);
        ASSERT_TRUE(reopened.has_value()) << c.version;
        EXPECT_EQ(sqlRows(f.home.index, "SELECT count(*) FROM files"),
                  std::vector<std::string>{std::to_string(c.filesLeft)})
            << c.version;
        EXPECT_EQ(sqlRows(f.home.index, "SELECT count(*) FROM contents"),
                  std::vector<std::string>{std::to_string(c.filesLeft)})
            << c.version;
        EXPECT_EQ(sqlRows(f.home.index, "PRAGMA user_version"), std::vector<std::string>{std::to_string(c.versionAfter)});
        // Usable as it is.
        EXPECT_TRUE(reopened->execute("INSERT INTO files(path) VALUES(?)", {"/u.jsonl"}).has_value());
    }
}

TEST(SearchDatabase, LinksInPlaceOfTheFolderOrTheFileAreRefusedEvenToAValidDatabase) {
    // A link to the file.
    {
        DatabaseFolder f;
        fs::create_directories(f.home.data / "elsewhere" / "AgentSessionSearch");
        ASSERT_TRUE(SearchDatabase::open(f.home.data / "elsewhere" / "AgentSessionSearch" / "index.sqlite"));
        fs::create_symlink(f.home.data / "elsewhere" / "AgentSessionSearch" / "index.sqlite", f.home.index);
        EXPECT_EQ(SearchDatabase::open(f.home.index).error(), SearchDatabase::Failure::unavailable);
    }
    // A link to the folder.
    {
        SearchHome home;
        fs::create_directories(home.data / "elsewhere");
        fs::create_symlink(home.data / "elsewhere", home.data / "AgentSessionSearch");
        EXPECT_FALSE(SearchDatabase::open(home.index).has_value());
        EXPECT_FALSE(fs::exists(home.data / "elsewhere" / "index.sqlite"));
    }
    // No folder at all.
    {
        SearchHome home;
        EXPECT_FALSE(SearchDatabase::open(home.index).has_value());
        EXPECT_FALSE(fs::exists(home.data / "AgentSessionSearch"));
    }
}

TEST(SearchDatabase, RowsComeBackAsTextWithNullAsEmptyAndParametersNeverBecomeSQL) {
    DatabaseFolder f;
    auto db = SearchDatabase::open(f.home.index);
    ASSERT_TRUE(db.has_value());
    const std::string hostile = "x'); DROP TABLE files; --";
    ASSERT_TRUE(db->execute("INSERT INTO files(path, messages, folder) VALUES(?,?,?)", {hostile, "12", hostile}));
    std::vector<SearchDatabase::Row> rows;
    ASSERT_TRUE(db->rows("SELECT path, messages, typeof(messages), cursor FROM files", {},
                         [&](const SearchDatabase::Row& row) { rows.push_back(row); }));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (SearchDatabase::Row{hostile, "12", "integer", ""}));

    // A failing statement leaves the connection usable.
    EXPECT_FALSE(db->execute("INSERT INTO files(path) VALUES(?)", {hostile}).has_value());  // primary key
    EXPECT_FALSE(db->execute("SELECT nonsense FROM nowhere").has_value());
    EXPECT_TRUE(db->execute("INSERT INTO files(path) VALUES(?)", {"/other"}).has_value());
    EXPECT_EQ(sqlRows(f.home.index, "SELECT count(*) FROM files"), std::vector<std::string>{"2"});
}

TEST(SearchDatabase, ALockHeldByAnotherConnectionFailsAtOnce) {
    DatabaseFolder f;
    auto first = SearchDatabase::open(f.home.index);
    auto second = SearchDatabase::open(f.home.index);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->execute("BEGIN IMMEDIATE"));
    EXPECT_FALSE(second->execute("BEGIN IMMEDIATE").has_value());
    ASSERT_TRUE(first->execute("COMMIT"));
    EXPECT_TRUE(second->execute("BEGIN IMMEDIATE").has_value());
    EXPECT_TRUE(second->execute("ROLLBACK").has_value());
}

}  // namespace
}  // namespace nuvik::host::testing
