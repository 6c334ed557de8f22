#pragma once
// The host's one reader of Claude Code's state on disk: binds Claude Code
// processes to their sessions, summarises transcripts, lists subagents and
// reads transcript pages. An actor: every operation runs on its strand, and
// its caches live as long as it does. It only reads Claude Code's files.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "Agents/AgentAdapters.hpp"
#include "Agents/AgentEnrichment.hpp"
#include "Claude/ClaudeLiveSession.hpp"
#include "Claude/ClaudeParsers.hpp"
#include "Files/BoundedFile.hpp"
#include "Process/CommandRunner.hpp"
#include "Transcripts/TailActivity.hpp"
#include "Transcripts/TranscriptReading.hpp"
#include "nuvik/WireCoding.hpp"
#include "nuvik/model/SessionModel.hpp"
#include "nuvik/transcript/Subagent.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"

namespace nuvik::host {

// A subagent's metadata file ("agent-<id>.meta.json").
struct SubagentMeta {
    std::optional<std::string> agentType;    // one line, at most 64 characters
    std::optional<std::string> description;  // one line, at most 200 characters
    bool finished = false;
    bool operator==(const SubagentMeta&) const = default;
};

namespace ClaudeParsers {
std::optional<SubagentMeta> subagentMeta(std::string_view bytes);
}  // namespace ClaudeParsers

class ClaudeCodeEnricher : public std::enable_shared_from_this<ClaudeCodeEnricher> {
public:
    struct Configuration {
        std::filesystem::path baseDirectory;  // ~/.claude
        std::optional<std::string> claudeExecutable;
        std::int64_t transcriptTailBytes = 0;  // window of a transcript page
        std::int64_t titleTailBytes = 0;       // tail window of a summary
        std::int64_t titleHeadBytes = 0;       // head window of a summary

        // ~/.local/bin/claude, /opt/homebrew/bin/claude, /usr/local/bin/claude:
        // the first executable file. The search path is never consulted.
        static std::optional<std::string> findClaude(const std::filesystem::path& home);
        // The same under the user's home folder (HOME, else the password database).
        static std::optional<std::string> findClaude();
        // What the host runs with: ~/.claude, 4 MiB pages, 1 MiB tail and
        // 512 KiB head summaries, the executable found under `home`.
        static Configuration standard(const std::filesystem::path& home);
    };

    using Ends = std::map<std::string, SubagentSummary::Status>;

    // What a transcript's ends say about its session.
    struct TailSummary {
        std::optional<SessionModel> model;
        ClaudeParsers::Titles titles;
        std::optional<ClaudeParsers::TurnEnd> turnEnd;
        TailActivity activity;
        Ends subagentEnds;
        bool operator==(const TailSummary&) const = default;
    };

    struct Options {
        // The wall clock; the system's when empty.
        std::function<Date()> now;
        // When a running process started; empty reads the kernel's record.
        std::function<std::optional<Date>(std::int32_t pid)> processStart;
    };

    // A state file whose session started this long before its process did
    // was left behind by an earlier process of the same id.
    static constexpr std::chrono::seconds startTolerance{5};
    static constexpr std::chrono::seconds agentsBackOff{60};

    ClaudeCodeEnricher(boost::asio::any_io_executor executor, Configuration configuration,
                       std::shared_ptr<CommandRunner> runner, Options options = {});

    const Configuration& configuration() const { return configuration_; }

    // Process id to enrichment for every given process bound to a session.
    boost::asio::awaitable<std::map<std::int32_t, AgentEnrichment>> enrich(std::vector<std::int32_t> pids);
    // Live sessions by process id: from `claude agents --json`, else (no
    // executable, failure, or within a minute of one) from the state files.
    boost::asio::awaitable<std::map<std::int32_t, ClaudeLiveSession>> liveSessions();
    boost::asio::awaitable<AgentEnrichment> enrichment(ClaudeLiveSession session);
    // Nothing when the session's transcript cannot be located.
    boost::asio::awaitable<std::optional<TailActivity>> lastActivity(std::string sessionId,
                                                                     std::optional<std::string> cwd);

    boost::asio::awaitable<std::optional<std::string>> transcriptPath(std::string sessionId,
                                                                      std::optional<std::string> cwd);
    // The newest `limit` entries within the page window (`reading.tailBytes`
    // when set); none when the file cannot be read.
    boost::asio::awaitable<std::vector<TranscriptEntry>> transcript(std::string path, int limit,
                                                                    TranscriptReading reading = {});
    boost::asio::awaitable<TailSummary> tailSummary(std::string path);

    // At most 40 subagents of a session transcript, newest first, capped.
    boost::asio::awaitable<std::vector<SubagentSummary>> subagents(std::string transcriptPath, Ends ends);
    boost::asio::awaitable<std::vector<SubagentSummary>> sessionSubagents(std::string sessionId,
                                                                          std::optional<std::string> cwd);
    // Nothing for an invalid agent id or an unreadable subagent transcript.
    boost::asio::awaitable<std::optional<std::vector<TranscriptEntry>>> subagentTranscript(std::string transcriptPath,
                                                                                           std::string agentID,
                                                                                           int limit);
    boost::asio::awaitable<std::optional<std::vector<TranscriptEntry>>> sessionSubagentTranscript(
        std::string sessionId, std::optional<std::string> cwd, std::string agentID, int limit);

    // The agent ids that a subagent folder's names carry.
    static std::set<std::string> agentIDs(const std::vector<std::string>& names);

    // How many entries the caches hold (both are emptied whole past 2,048).
    boost::asio::awaitable<std::pair<std::size_t, std::size_t>> cacheSizes();

private:
    struct TitleCacheEntry {
        BoundedFile::Stat stat;
        TailSummary summary;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> modelLine;
    };
    struct SubagentCacheEntry {
        std::optional<BoundedFile::Stat> metaStat;
        std::optional<BoundedFile::Stat> fileStat;
        std::optional<SubagentMeta> meta;
        std::optional<Date> startedAt;
        TailActivity activity;
    };
    struct LiveSessions {
        std::map<std::int32_t, ClaudeLiveSession> sessions;
        bool fromAgentsList = false;
    };

    template <class T, class F> boost::asio::awaitable<T> onStrand(F body);

    // On the strand.
    boost::asio::awaitable<std::optional<std::vector<ClaudeLiveSession>>> agentsList();
    boost::asio::awaitable<LiveSessions> readLiveSessions();
    std::optional<ClaudeLiveSession> stateFile(std::int32_t pid) const;
    std::vector<ClaudeLiveSession> stateFiles() const;
    bool mayBelongTo(std::int32_t pid, const ClaudeLiveSession& record) const;
    AgentEnrichment enrichmentOf(const ClaudeLiveSession& session);
    std::optional<std::string> locate(const std::string& sessionId, const std::optional<std::string>& cwd) const;
    std::vector<TranscriptEntry> page(const std::string& path, int limit, const TranscriptReading& reading) const;
    // The newest entries within the last `window` bytes of a transcript file;
    // none when the file cannot be read.
    static std::optional<std::vector<TranscriptEntry>> tailPage(const std::string& path, std::int64_t window, int limit,
                                                                bool includeSidechain,
                                                                TranscriptReading::Report* report,
                                                                const TranscriptReading* imagesOf = nullptr);
    TailSummary summaryOf(const std::string& path);
    std::vector<SubagentSummary> listSubagents(const std::string& transcriptPath, const Ends& ends);
    const SubagentCacheEntry& cachedSubagent(const std::string& directory, const std::string& id);
    std::optional<std::vector<TranscriptEntry>> readSubagent(const std::string& transcriptPath,
                                                             const std::string& agentID, int limit) const;
    Date now() const;

    static TitleCacheEntry buildSummary(const BoundedFile::Opened& file, std::int64_t headBytes,
                                        std::int64_t tailBytes, const TitleCacheEntry* previous);
    static std::optional<SessionModel> confirmedModel(const TitleCacheEntry& previous,
                                                      const BoundedFile::Opened& file, std::uint64_t tailCount);

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    const Configuration configuration_;
    const std::shared_ptr<CommandRunner> runner_;
    const Options options_;
    std::map<std::string, TitleCacheEntry> titleCache_;
    std::map<std::string, SubagentCacheEntry> subagentCache_;
    std::optional<Date> agentsCommandFailedAt_;
};

// The Claude members of the adapters the terminal sources use.
AgentAdapters claudeAdapters(std::shared_ptr<ClaudeCodeEnricher> enricher);

}  // namespace nuvik::host
