#pragma once
// The full-text index of this machine's Claude Code and Codex conversations:
// kept up to date in steps of a fixed time budget, driven by searches and by
// the background refresh a search may start, and asked for searches and
// resume checks. A service with one thread of its own: SQLite and file reads
// block, so every operation runs there, one at a time, in the order asked.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Files/BoundedFile.hpp"
#include "Search/SearchDatabase.hpp"
#include "Search/SearchScan.hpp"
#include "Search/SearchTranscript.hpp"
#include "nuvik/repos/RepoCatalog.hpp"
#include "nuvik/search/AgentSearch.hpp"

namespace nuvik::host {

struct HostConfig;

struct AgentSearchError {
    enum class Kind {
        // A query or scope the index refuses.
        notSupported,
        // The database could not be used.
        unavailable,
        // The index folder could not be made.
        folder,
        cancelled,
    };
    Kind kind = Kind::unavailable;
    std::string detail;

    std::string message() const;
    bool operator==(const AgentSearchError&) const = default;
};

class AgentSearchIndex : public std::enable_shared_from_this<AgentSearchIndex> {
public:
    using Cursor = SearchCursor;
    using Clock = std::chrono::steady_clock;
    // Whether the asking task was cancelled; read between units of work.
    using Cancelled = std::function<bool()>;
    template <class T> using Result = std::expected<T, AgentSearchError>;

    static constexpr std::size_t maxQueryBytes = 256;
    static constexpr std::size_t maxScopePathBytes = 1'024;
    static constexpr int maxResults = 24;
    static constexpr std::size_t snippetLeadBytes = 64;
    static constexpr std::size_t snippetBytes = 240;
    static constexpr std::chrono::milliseconds defaultBudget{150};

    // `enabled` is the configuration's search switch unless the host is
    // isolated; the database lies under the configuration's data directory.
    static std::shared_ptr<AgentSearchIndex> make(const HostConfig& config, bool isolated,
                                                  const std::filesystem::path& home,
                                                  Clock::duration budget = defaultBudget);
    AgentSearchIndex(std::filesystem::path location, bool enabled, const std::filesystem::path& home,
                     Clock::duration budget);
    ~AgentSearchIndex();
    AgentSearchIndex(const AgentSearchIndex&) = delete;
    AgentSearchIndex& operator=(const AgentSearchIndex&) = delete;

    const std::filesystem::path& location() const { return location_; }
    bool enabled() const { return enabled_; }
    const std::filesystem::path& home() const { return home_; }

    // On the index's thread.
    boost::asio::awaitable<Result<AgentSearchPage>> search(std::string query, AgentSearchScope scope,
                                                           std::vector<RepoEntry> repos, Cancelled cancelled = {});
    boost::asio::awaitable<Result<bool>> canResume(UUID id, StartAgent agent, std::string folder);
    // canResume with a failure counted as no: the start service's check.
    boost::asio::awaitable<bool> holdsConversation(UUID id, StartAgent agent, std::string folder);
    // Advances the running scan one budget at a time, letting other
    // operations in between, until it ends or is replaced; the first error ends it.
    boost::asio::awaitable<Result<void>> finishRefresh(Cancelled cancelled = {});
    // Stops the scan and deletes the database files.
    boost::asio::awaitable<Result<AgentSearchPage>> deleteIndex();

    // The same operations run on the caller's thread; the caller makes sure
    // nothing else uses the index meanwhile.
    Result<AgentSearchPage> searchNow(const std::string& query, const AgentSearchScope& scope,
                                      const std::vector<RepoEntry>& repos, const Cancelled& cancelled = {});
    Result<bool> canResumeNow(const UUID& id, StartAgent agent, const std::string& folder);
    Result<AgentSearchPage> deleteNow();
    // One indexing step against an open database until `deadline`; at least
    // one scan step is taken.
    Result<void> advance(SearchDatabase& db, Clock::time_point deadline, const Cancelled& cancelled = {});
    bool scanning() const { return scan_ != nullptr; }

    // "<size>:<bit pattern of the modification time in seconds>".
    static std::string stamp(const BoundedFile::Stat& stat);
    // The hit's snippet from the database's marked snippet text.
    static std::string snippet(std::string_view marked);
    // The FTS5 phrase that matches the query's words in order, and nothing else.
    static std::string matchExpression(std::string_view trimmedQuery);

private:
    struct Opened {
        std::string stamp;
        BoundedFile::Stat stat;
        bool unchanged = false;
        std::optional<SearchTranscript> transcript;
    };

    // Runs `body` on the transcript opened beneath the home, inside its
    // agent's root, without following links; false when it cannot be opened so.
    bool openTranscript(const std::filesystem::path& url, StartAgent agent,
                        const std::function<void(const BoundedFile::Opened&)>& body) const;
    bool sourceIsCurrent(const std::string& path, const std::string& stamp, StartAgent agent) const;
    Result<void> update(SearchDatabase& db, const std::filesystem::path& url, StartAgent agent,
                        const std::optional<Cursor>& old, const Cancelled& cancelled);
    Result<void> insert(SearchDatabase& db, const SearchTranscript& doc, const std::filesystem::path& url,
                        StartAgent agent, const std::string& stamp, const BoundedFile::Stat& stat,
                        const Cancelled& cancelled);
    static Result<void> remove(SearchDatabase& db, const Cursor& cursor);
    std::optional<std::filesystem::path> rootOf(StartAgent agent) const;
    AgentSearchPage emptyPage(bool enabled) const;
    // One step of a background refresh: false once the scan is no longer the
    // one numbered `started`.
    Result<bool> refreshStep(std::uint64_t started, const Cancelled& cancelled);

    template <class Work> auto onIndexThread(Work work) -> boost::asio::awaitable<std::invoke_result_t<Work&>>;

    std::filesystem::path location_;
    bool enabled_ = false;
    std::filesystem::path home_;
    std::unique_ptr<SearchScan> scan_;
    // Numbers the scans, so a refresh can tell its own from a later one.
    std::uint64_t scanNumber_ = 0;
    Clock::duration budget_;

    struct Worker;
    std::unique_ptr<Worker> worker_;
};

}  // namespace nuvik::host
