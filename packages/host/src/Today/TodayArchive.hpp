#pragma once
// Today's Claude Code and Codex transcripts of this user, turned into worked
// intervals per conversation for the day's ledger. Scans and reads run on the
// archive's own thread, never on the caller's; each is bounded in entries,
// bytes and time, and anything it could not see makes its result incomplete.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Agents/AgentKind.hpp"
#include "Today/TodayLedger.hpp"
#include "nuvik/coding/WireValues.hpp"

namespace nuvik::host {

class TodayArchive {
public:
    static constexpr std::size_t maxListedFiles = 256;
    static constexpr std::size_t maxScanEntries = 20'000;
    static constexpr std::chrono::seconds scanDeadline{3};
    static constexpr std::uint64_t headBytes = 262'144;
    static constexpr std::uint64_t tailBytes = 8'388'608;
    static constexpr std::size_t repoLines = 256;

    struct File {
        std::filesystem::path url;
        UUID id;
        AgentKind agent = AgentKind::claude;
        double modified = 0;  // a ledger date
        bool operator==(const File&) const = default;
    };
    struct Listing {
        std::vector<File> files;
        bool incomplete = false;
    };
    struct Record {
        std::string key;
        std::string agent;
        std::optional<std::string> repo;
        std::vector<TodayLedger::Interval> intervals;
        bool operator==(const Record&) const = default;
    };
    struct Backfill {
        std::optional<Record> record;
        bool incomplete = false;
    };
    // True once the caller no longer wants the answer; scans and parses stop early.
    using Cancelled = std::function<bool()>;

    explicit TodayArchive(std::filesystem::path home);
    ~TodayArchive();
    TodayArchive(const TodayArchive&) = delete;
    TodayArchive& operator=(const TodayArchive&) = delete;

    // The archive's thread runs the work; the caller keeps the archive alive
    // until the operation returns.
    boost::asio::awaitable<Listing> files(double since, Cancelled cancelled = {});
    boost::asio::awaitable<Backfill> read(File file, Cancelled cancelled = {});
    boost::asio::awaitable<Backfill> read(UUID conversation, double since, Cancelled cancelled = {});

    // The same work on the calling thread.
    Listing listNow(double since, const Cancelled& cancelled);
    Backfill readNow(const File& file, const Cancelled& cancelled) const;
    Backfill readNow(const UUID& conversation, double since, const Cancelled& cancelled);
    // How many listings ran; for tests of the index.
    std::size_t listings() const { return listings_.load(); }

    // The repository a working directory belongs to.
    static std::optional<std::string> repoName(std::string_view path);
    // The session key of a conversation: the reference of its lower-case id.
    static std::string key(const UUID& conversation);

private:
    bool scan(const std::filesystem::path& root, AgentKind agent, double since, const Cancelled& cancelled,
              std::vector<File>& into) const;

    struct Worker;
    std::filesystem::path claudeProjects_;
    std::filesystem::path codexSessions_;
    mutable std::mutex mutex_;
    std::map<UUID, File> index_;
    std::atomic<std::size_t> listings_{0};
    std::unique_ptr<Worker> worker_;
};

}  // namespace nuvik::host
