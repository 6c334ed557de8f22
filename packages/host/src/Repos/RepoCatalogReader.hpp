#pragma once
// Computes the repository catalog on demand: gathers the places where the
// user's coding agents recently worked (Claude Code projects, Codex rollouts,
// SupaCode's list), reduces them to repository roots and plain folders,
// filters and orders them by recency, keeps at most 200, and adds each git
// repository's worktrees and logo. It neither polls nor publishes.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "Platform/PlatformProcess.hpp"
#include "Repos/RepoCatalogReading.hpp"
#include "nuvik/coding/WireValues.hpp"

namespace nuvik::host {

class CodexEnricher;
class CommandRunner;
class WorktreeResolver;

struct RepoCatalogReaderConfiguration {
    std::string claudeDirectory;
    std::string codexDirectory;
    std::optional<std::string> supacodePath;
    int maxAgeDays = 30;
    int folderMaxAgeDays = 7;
    std::string home;
    std::string git = "/usr/bin/git";
    std::vector<std::string> temporaryPrefixes = defaultTemporaryPrefixes();

    // The macOS ones, and Linux's other shared temporary folders.
    static std::vector<std::string> defaultTemporaryPrefixes();
    // The user's home with ".claude" and ".codex", SupaCode as found now.
    static RepoCatalogReaderConfiguration makeDefault(const Environment& environment = PlatformProcess::environment());
    // SupaCode's tool at its application path, else a `supacode` on PATH.
    static std::optional<std::string> findSupacode(const Environment& environment = PlatformProcess::environment());
};

class RepoCatalogReader : public std::enable_shared_from_this<RepoCatalogReader> {
public:
    using Configuration = RepoCatalogReaderConfiguration;

    static constexpr std::size_t maxEntries = 200;
    static constexpr std::size_t maxProjectFolders = 2'000;
    static constexpr std::size_t maxTranscriptsPerFolder = 5'000;
    static constexpr std::int64_t transcriptHeadBytes = 131'072;
    static constexpr std::size_t maxToolOutputBytes = 262'144;
    static constexpr std::chrono::seconds notGitLifetime{3'600};

    struct Place {
        std::optional<Date> seen;
        bool listedBySupacode = false;
    };
    struct Sighting {
        std::string path;
        std::optional<Date> time;
        bool operator==(const Sighting&) const = default;
    };

    // `blocking` runs the Claude Code folder scan off the io threads when given.
    RepoCatalogReader(boost::asio::any_io_executor executor, Configuration configuration,
                      std::shared_ptr<CommandRunner> runner, boost::asio::any_io_executor blocking = {},
                      Environment hostEnvironment = PlatformProcess::environment());
    ~RepoCatalogReader();

    const Configuration& configuration() const { return configuration_; }

    // Never fails: whatever cannot be read is missing from the result.
    boost::asio::awaitable<RepoCatalogReading> read(Date now);

    // The place sources, one sighting each.
    boost::asio::awaitable<std::vector<Sighting>> claudePlaces(Date since);
    boost::asio::awaitable<std::vector<std::string>> supacodePlaces();

private:
    boost::asio::awaitable<RepoCatalogReading> readOnStrand(Date now);
    boost::asio::awaitable<std::map<std::string, RepoEntry>> entries(std::map<std::string, Place> places, Date now);
    boost::asio::awaitable<RepoCatalogReading> build(std::map<std::string, Place> places, Date now);
    boost::asio::awaitable<std::optional<std::vector<WorktreeEntry>>> worktrees(std::string root);
    std::vector<Sighting> scanClaudeProjects(Date since);

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    boost::asio::any_io_executor blocking_;
    Configuration configuration_;
    std::shared_ptr<CommandRunner> runner_;
    Environment hostEnvironment_;
    std::shared_ptr<WorktreeResolver> resolver_;
    std::shared_ptr<CodexEnricher> codex_;
    std::mutex claudeMutex_;  // the scan may run off the strand
    std::map<std::string, std::string> claudeCwds_;
    std::set<std::string> notGit_;
    std::optional<Date> notGitSince_;  // none: the distant past
};

}  // namespace nuvik::host
