#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Files/ReadOnlySQLite.hpp"
#include "Files/UserTemporaryFolder.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {
namespace fs = std::filesystem;

// Sets or clears a variable for one scope, restoring what was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedVariable() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(UserTemporaryFolder, PrefersAPrivateRuntimeFolder) {
    testing::TemporaryDirectory dir;
    const fs::path base(dir.path());
    fs::create_directory(base / "private");
    ::chmod((base / "private").c_str(), 0700);
    fs::create_directory(base / "shared");
    ::chmod((base / "shared").c_str(), 0755);
    const auto tmp = (base / "tmpdir").string();

    struct Case {
        std::optional<std::string> runtime;
        std::optional<std::string> tmpdir;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {(base / "private").string(), tmp, base / "private"},
        {(base / "shared").string(), tmp, tmp},
        {(base / "missing").string(), tmp, tmp},
        {"relative/runtime", tmp, tmp},
        {std::nullopt, tmp, tmp},
        {std::nullopt, "", "/tmp"},
        {std::nullopt, std::nullopt, "/tmp"},
    };
    for (const auto& c : cases) {
        ScopedVariable runtime("XDG_RUNTIME_DIR", c.runtime);
        ScopedVariable tmpdir("TMPDIR", c.tmpdir);
        EXPECT_EQ(userTemporaryFolder(), c.expected) << c.runtime.value_or("(unset)");
    }
}

TEST(UserTemporaryFolder, SnapshotQueriesLeaveNothingInIt) {
    testing::TemporaryDirectory dir;
    const fs::path base = fs::canonical(dir.path());
    fs::create_directory(base / "runtime");
    ::chmod((base / "runtime").c_str(), 0700);
    fs::create_directory(base / "data");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((base / "data" / "state.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES('a'),('b'),('c');", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    ScopedVariable runtime("XDG_RUNTIME_DIR", (base / "runtime").string());
    const auto rows = ReadOnlySQLite::query(base, {"data", "state.db"}, ReadOnlySQLite::defaultMaxBytes,
                                            "SELECT x FROM t ORDER BY x", 2);
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, (std::vector<ReadOnlySQLite::Row>{{{"x", "a"}}, {{"x", "b"}}}));
    EXPECT_TRUE(fs::is_empty(base / "runtime"));
}

}  // namespace
}  // namespace nuvik::host
