#pragma once
// The on-disk store of the agent-session search: one SQLite file,
// "AgentSessionSearch/index.sqlite" in the data directory, with the table of
// indexed transcript files and the full-text table of their texts. One
// connection per object, opened for one operation of the search index and
// closed with it. Every statement parameter is bound as text, so nothing a
// transcript or a client supplies ever becomes part of a statement.
//
// Blocking: use it only on the search index's own thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace nuvik::host {

class SearchDatabase {
public:
    // Every failure (open, prepare, bind, step) is the same to callers: the
    // index cannot be used right now. SQLite's own code is not kept.
    enum class Failure { unavailable };
    static std::string message(Failure failure);

    using Row = std::vector<std::string>;
    using Reader = std::function<void(const Row& row)>;

    static constexpr std::string_view folderName = "AgentSessionSearch";
    static constexpr std::string_view fileName = "index.sqlite";
    // A file's title row is its number shifted left by 21 bits; its message
    // rows follow it.
    static constexpr std::int64_t rowsPerFile = 2'097'152;
    // File numbers at or above this cannot be shifted within 63 bits.
    static constexpr std::int64_t fileNumberLimit = std::int64_t{1} << 42;
    static constexpr int busyTimeoutMilliseconds = 10'000;
    static constexpr int layoutVersion = 1;

    // Opens (creating when missing) `location`, which must be the index file
    // inside the index folder of the data directory; the folder must exist.
    // Neither the folder nor the file may be a symbolic link.
    static std::expected<SearchDatabase, Failure> open(const std::filesystem::path& location);

    // Runs one statement with text parameters; result rows are dropped.
    std::expected<void, Failure> execute(std::string_view sql, const std::vector<std::string>& arguments = {});
    // Runs one statement and hands each result row to `read` in order, NULL
    // columns as "". Rows already handed stay handed when a later step fails.
    std::expected<void, Failure> rows(std::string_view sql, const std::vector<std::string>& arguments,
                                      const Reader& read);

    ::sqlite3* handle() const { return handle_.get(); }

private:
    struct Close {
        void operator()(::sqlite3* db) const;
    };
    explicit SearchDatabase(::sqlite3* handle) : handle_(handle) {}
    std::expected<void, Failure> prepareSchema();

    std::unique_ptr<::sqlite3, Close> handle_;
};

}  // namespace nuvik::host
