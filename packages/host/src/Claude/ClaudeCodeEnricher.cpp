#include "Claude/ClaudeCodeEnricher.hpp"

#include <type_traits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Config/HostConfig.hpp"
#include "Platform/PlatformProcess.hpp"
#include "Process/KernelProcess.hpp"
#include "Sources/TerminalParsers.hpp"

namespace nuvik::host {

namespace {

constexpr std::int64_t standardTranscriptTailBytes = 4'194'304;
constexpr std::int64_t standardTitleTailBytes = 1'048'576;
constexpr std::int64_t standardTitleHeadBytes = 524'288;

std::optional<Date> kernelStartTime(std::int32_t pid) {
    const auto facts = KernelProcess::facts(pid);
    if (!facts) return std::nullopt;
    return Date{std::chrono::seconds(facts->startSeconds) + std::chrono::microseconds(facts->startMicros)};
}

}  // namespace

std::optional<std::string> ClaudeCodeEnricher::Configuration::findClaude(const std::filesystem::path& home) {
    if (auto found = ClaudeCode::findClaude(home)) return found->string();
    return std::nullopt;
}

std::optional<std::string> ClaudeCodeEnricher::Configuration::findClaude() {
    return findClaude(homeDirectory(PlatformProcess::environment()));
}

ClaudeCodeEnricher::Configuration ClaudeCodeEnricher::Configuration::standard(const std::filesystem::path& home) {
    return Configuration{home / ".claude", findClaude(home), standardTranscriptTailBytes, standardTitleTailBytes,
                         standardTitleHeadBytes};
}

ClaudeCodeEnricher::ClaudeCodeEnricher(boost::asio::any_io_executor executor, Configuration configuration,
                                       std::shared_ptr<CommandRunner> runner, Options options)
    : strand_(boost::asio::make_strand(std::move(executor))),
      configuration_(std::move(configuration)),
      runner_(std::move(runner)),
      options_(std::move(options)) {}

Date ClaudeCodeEnricher::now() const {
    if (options_.now) return options_.now();
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

bool ClaudeCodeEnricher::mayBelongTo(std::int32_t pid, const ClaudeLiveSession& record) const {
    if (record.pid != pid) return false;
    if (!record.startedAt) return true;
    const auto started = options_.processStart ? options_.processStart(pid) : kernelStartTime(pid);
    return !started || *record.startedAt + startTolerance >= *started;
}

template <class T, class F> boost::asio::awaitable<T> ClaudeCodeEnricher::onStrand(F body) {
    auto running = boost::asio::co_spawn(strand_, std::move(body), boost::asio::use_awaitable);
    if constexpr (std::is_void_v<T>) {
        co_await std::move(running);
    } else {
        T result = co_await std::move(running);
        co_return result;
    }
}

boost::asio::awaitable<std::map<std::int32_t, AgentEnrichment>> ClaudeCodeEnricher::enrich(
    std::vector<std::int32_t> pids) {
    using Result = std::map<std::int32_t, AgentEnrichment>;
    auto self = shared_from_this();
    auto body = [self, pids = std::move(pids)]() -> boost::asio::awaitable<Result> {
        Result result;
        if (pids.empty()) co_return result;
        auto reading = self->readLiveSessions();
        const LiveSessions live = co_await std::move(reading);
        for (const auto pid : pids) {
            std::optional<ClaudeLiveSession> record;
            if (const auto found = live.sessions.find(pid); found != live.sessions.end()) {
                // The agents list names running processes; a state file may
                // outlive its process and name a later one of the same id.
                if (live.fromAgentsList || self->mayBelongTo(pid, found->second)) record = found->second;
            }
            if (!record) {
                if (auto direct = self->stateFile(pid); direct && self->mayBelongTo(pid, *direct)) record = direct;
            }
            if (record) result.insert_or_assign(pid, self->enrichmentOf(*record));
        }
        co_return result;
    };
    auto op = onStrand<Result>(std::move(body));
    co_return co_await std::move(op);
}

boost::asio::awaitable<std::map<std::int32_t, ClaudeLiveSession>> ClaudeCodeEnricher::liveSessions() {
    using Result = std::map<std::int32_t, ClaudeLiveSession>;
    auto self = shared_from_this();
    auto body = [self]() -> boost::asio::awaitable<Result> {
        auto reading = self->readLiveSessions();
        LiveSessions live = co_await std::move(reading);
        co_return std::move(live.sessions);
    };
    auto op = onStrand<Result>(std::move(body));
    co_return co_await std::move(op);
}

boost::asio::awaitable<AgentEnrichment> ClaudeCodeEnricher::enrichment(ClaudeLiveSession session) {
    auto self = shared_from_this();
    auto body = [self, session = std::move(session)]() -> boost::asio::awaitable<AgentEnrichment> {
        co_return self->enrichmentOf(session);
    };
    auto op = onStrand<AgentEnrichment>(std::move(body));
    co_return co_await std::move(op);
}

boost::asio::awaitable<std::optional<TailActivity>> ClaudeCodeEnricher::lastActivity(std::string sessionId,
                                                                                     std::optional<std::string> cwd) {
    using Result = std::optional<TailActivity>;
    auto self = shared_from_this();
    auto body = [self, sessionId = std::move(sessionId), cwd = std::move(cwd)]() -> boost::asio::awaitable<Result> {
        const auto path = self->locate(sessionId, cwd);
        if (!path) co_return std::nullopt;
        co_return self->summaryOf(*path).activity;
    };
    auto op = onStrand<Result>(std::move(body));
    co_return co_await std::move(op);
}

boost::asio::awaitable<std::optional<std::string>> ClaudeCodeEnricher::transcriptPath(
    std::string sessionId, std::optional<std::string> cwd) {
    using Result = std::optional<std::string>;
    auto self = shared_from_this();
    auto body = [self, sessionId = std::move(sessionId), cwd = std::move(cwd)]() -> boost::asio::awaitable<Result> {
        co_return self->locate(sessionId, cwd);
    };
    auto op = onStrand<Result>(std::move(body));
    co_return co_await std::move(op);
}

boost::asio::awaitable<std::vector<TranscriptEntry>> ClaudeCodeEnricher::transcript(std::string path, int limit,
                                                                                     TranscriptReading reading) {
    using Result = std::vector<TranscriptEntry>;
    auto self = shared_from_this();
    auto body = [self, path = std::move(path), limit,
                 reading = std::move(reading)]() -> boost::asio::awaitable<Result> {
        co_return self->page(path, limit, reading);
    };
    auto op = onStrand<Result>(std::move(body));
    co_return co_await std::move(op);
}

boost::asio::awaitable<ClaudeCodeEnricher::TailSummary> ClaudeCodeEnricher::tailSummary(std::string path) {
    auto self = shared_from_this();
    auto body = [self, path = std::move(path)]() -> boost::asio::awaitable<TailSummary> {
        co_return self->summaryOf(path);
    };
    auto op = onStrand<TailSummary>(std::move(body));
    co_return co_await std::move(op);
}

boost::asio::awaitable<std::vector<SubagentSummary>> ClaudeCodeEnricher::subagents(std::string transcriptPath,
                                                                                   Ends ends) {
    using Result = std::vector<SubagentSummary>;
    auto self = shared_from_this();
    auto body = [self, transcriptPath = std::move(transcriptPath),
                 ends = std::move(ends)]() -> boost::asio::awaitable<Result> {
        co_return self->listSubagents(transcriptPath, ends);
    };
    auto op = onStrand<Result>(std::move(body));
    co_return co_await std::move(op);
}

boost::asio::awaitable<std::vector<SubagentSummary>> ClaudeCodeEnricher::sessionSubagents(
    std::string sessionId, std::optional<std::string> cwd) {
    using Result = std::vector<SubagentSummary>;
    auto self = shared_from_this();
    auto body = [self, sessionId = std::move(sessionId), cwd = std::move(cwd)]() -> boost::asio::awaitable<Result> {
        const auto path = self->locate(sessionId, cwd);
        if (!path) co_return Result{};
        const auto summary = self->summaryOf(*path);
        co_return self->listSubagents(*path, summary.subagentEnds);
    };
    auto op = onStrand<Result>(std::move(body));
    co_return co_await std::move(op);
}

boost::asio::awaitable<std::optional<std::vector<TranscriptEntry>>> ClaudeCodeEnricher::subagentTranscript(
    std::string transcriptPath, std::string agentID, int limit) {
    using Result = std::optional<std::vector<TranscriptEntry>>;
    auto self = shared_from_this();
    auto body = [self, transcriptPath = std::move(transcriptPath), agentID = std::move(agentID),
                 limit]() -> boost::asio::awaitable<Result> {
        co_return self->readSubagent(transcriptPath, agentID, limit);
    };
    auto op = onStrand<Result>(std::move(body));
    co_return co_await std::move(op);
}

boost::asio::awaitable<std::optional<std::vector<TranscriptEntry>>> ClaudeCodeEnricher::sessionSubagentTranscript(
    std::string sessionId, std::optional<std::string> cwd, std::string agentID, int limit) {
    using Result = std::optional<std::vector<TranscriptEntry>>;
    auto self = shared_from_this();
    auto body = [self, sessionId = std::move(sessionId), cwd = std::move(cwd), agentID = std::move(agentID),
                 limit]() -> boost::asio::awaitable<Result> {
        const auto path = self->locate(sessionId, cwd);
        if (!path) co_return std::nullopt;
        co_return self->readSubagent(*path, agentID, limit);
    };
    auto op = onStrand<Result>(std::move(body));
    co_return co_await std::move(op);
}

boost::asio::awaitable<std::pair<std::size_t, std::size_t>> ClaudeCodeEnricher::cacheSizes() {
    using Result = std::pair<std::size_t, std::size_t>;
    auto self = shared_from_this();
    auto body = [self]() -> boost::asio::awaitable<Result> {
        co_return Result{self->titleCache_.size(), self->subagentCache_.size()};
    };
    auto op = onStrand<Result>(std::move(body));
    co_return co_await std::move(op);
}

namespace {

boost::asio::awaitable<AgentAdapters::Enrichments> enrichWith(std::shared_ptr<ClaudeCodeEnricher> enricher,
                                                              std::vector<std::int32_t> pids) {
    auto op = enricher->enrich(std::move(pids));
    co_return co_await std::move(op);
}

boost::asio::awaitable<AgentAdapters::Entries> readWith(std::shared_ptr<ClaudeCodeEnricher> enricher,
                                                        std::string path, int limit, TranscriptReading reading) {
    auto op = enricher->transcript(std::move(path), limit, std::move(reading));
    co_return co_await std::move(op);
}

boost::asio::awaitable<std::optional<AgentAdapters::Entries>> readSubagentWith(
    std::shared_ptr<ClaudeCodeEnricher> enricher, std::string parent, std::string subagentID, int limit) {
    auto op = enricher->subagentTranscript(std::move(parent), std::move(subagentID), limit);
    co_return co_await std::move(op);
}

}  // namespace

AgentAdapters claudeAdapters(std::shared_ptr<ClaudeCodeEnricher> enricher) {
    AgentAdapters adapters;
    if (!enricher) return adapters;
    adapters.claudeEnrich = [enricher](std::vector<std::int32_t> pids) { return enrichWith(enricher, std::move(pids)); };
    adapters.claudeTranscript = [enricher](std::string path, int limit, TranscriptReading reading) {
        return readWith(enricher, std::move(path), limit, std::move(reading));
    };
    adapters.claudeSubagentTranscript = [enricher](std::string parent, std::string subagentID, int limit) {
        return readSubagentWith(enricher, std::move(parent), std::move(subagentID), limit);
    };
    return adapters;
}

}  // namespace nuvik::host
