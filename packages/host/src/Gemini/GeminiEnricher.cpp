#include "Gemini/GeminiEnricher.hpp"

#include <algorithm>
#include <type_traits>

#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Gemini/GeminiBinding.hpp"
#include "nuvik/WireCoding.hpp"

namespace nuvik::host {

namespace {

Date toDate(std::chrono::sys_time<std::chrono::nanoseconds> time) {
    return std::chrono::time_point_cast<std::chrono::microseconds>(time);
}

// A regular file at `path` that is not itself a link.
bool isPlainFile(const std::filesystem::path& path) {
    struct ::stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::optional<SessionModel> commandLineModel(const GeminiProcess& process) {
    return GeminiParsers::sessionModel({}, process.cliModel, process.cliEffort);
}

void takeLatest(std::optional<Date>& latest, const std::optional<Date>& candidate) {
    if (candidate && (!latest || *candidate > *latest)) latest = candidate;
}

}  // namespace

GeminiEnricher::Configuration GeminiEnricher::Configuration::standard(const std::filesystem::path& home) {
    Configuration configuration;
    configuration.baseDirectory = home / ".gemini" / "antigravity-cli";
    return configuration;
}

GeminiEnricher::GeminiEnricher(boost::asio::any_io_executor executor, Configuration configuration)
    : strand_(boost::asio::make_strand(std::move(executor))), configuration_(std::move(configuration)) {}

template <class T, class F> boost::asio::awaitable<T> GeminiEnricher::onStrand(F body) {
    auto running = boost::asio::co_spawn(strand_, std::move(body), boost::asio::use_awaitable);
    T result = co_await std::move(running);
    co_return result;
}

std::optional<std::string> GeminiEnricher::pathOf(const std::string& conversationID) const {
    const auto uuid = UUID::parse(conversationID);
    if (!uuid) return std::nullopt;
    std::string id = uuid->uuidString();
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto logs = configuration_.baseDirectory / "brain" / id / ".system_generated" / "logs";
    for (const char* name : {"transcript.jsonl", "transcript_full.jsonl"}) {
        const auto candidate = logs / name;
        if (isPlainFile(candidate)) return candidate.string();
    }
    return std::nullopt;
}

bool GeminiEnricher::isTranscriptPath(const std::filesystem::path& path) const {
    // Only the paths this enricher hands out: brain/<id>/.system_generated/logs/<transcript>.
    const auto relative = path.lexically_relative(configuration_.baseDirectory);
    std::vector<std::string> parts;
    for (const auto& part : relative) parts.push_back(part.string());
    return parts.size() == 5 && parts[0] == "brain" && UUID::parse(parts[1]) && parts[2] == ".system_generated" &&
           parts[3] == "logs" && (parts[4] == "transcript.jsonl" || parts[4] == "transcript_full.jsonl") &&
           path.is_absolute() && path.lexically_normal() == path;
}

std::optional<Date> GeminiEnricher::transcriptModified(const std::string& conversationID) const {
    const auto path = pathOf(conversationID);
    if (!path) return std::nullopt;
    struct ::stat status {};
    if (::stat(path->c_str(), &status) != 0) return std::nullopt;
    using namespace std::chrono;
    return toDate(sys_time<nanoseconds>{seconds{status.st_mtim.tv_sec} + nanoseconds{status.st_mtim.tv_nsec}});
}

std::map<std::string, GeminiParsers::ConversationMeta> GeminiEnricher::conversationMetadata() {
    using Map = std::map<std::string, GeminiParsers::ConversationMeta>;
    const auto path = configuration_.baseDirectory / "cache" / "conversation_metadata.json";
    auto found = BoundedFile::withOpened(path, SystemFileIO::linksRefused(),
                                         [this](const BoundedFile::Opened& file) -> std::optional<Map> {
                                             if (metadataCache_ && metadataCache_->stat == file.stat)
                                                 return metadataCache_->entries;
                                             Map entries;
                                             if (file.stat.size <= static_cast<std::uint64_t>(maxMetadataBytes)) {
                                                 auto bytes = file.read(0, static_cast<std::int64_t>(file.stat.size));
                                                 if (bytes) entries = GeminiParsers::metadata(*bytes);
                                             }
                                             metadataCache_ = CachedFile<Map>{file.stat, entries};
                                             return entries;
                                         });
    return found ? std::move(*found) : Map{};
}

std::map<std::string, std::string> GeminiEnricher::lastConversations() {
    using Map = std::map<std::string, std::string>;
    const auto path = configuration_.baseDirectory / "cache" / "last_conversations.json";
    auto found = BoundedFile::withOpened(
        path, SystemFileIO::linksRefused(), [this](const BoundedFile::Opened& file) -> std::optional<Map> {
            if (lastConversationsCache_ && lastConversationsCache_->stat == file.stat)
                return lastConversationsCache_->entries;
            Map entries;
            if (file.stat.size <= static_cast<std::uint64_t>(maxLastConversationsBytes)) {
                auto bytes = file.read(0, static_cast<std::int64_t>(file.stat.size));
                if (bytes) entries = GeminiParsers::lastConversations(*bytes);
            }
            lastConversationsCache_ = CachedFile<Map>{file.stat, entries};
            return entries;
        });
    return found ? std::move(*found) : Map{};
}

std::map<std::int32_t, AgentEnrichment> GeminiEnricher::enrichNow(
    const std::vector<GeminiProcess>& processes, const GeminiTerminalProcess::OpenConversations& openIDs,
    bool verifyOnly) {
    std::map<std::int32_t, AgentEnrichment> result;
    if (processes.empty()) return result;
    GeminiBinding::Context context{conversationMetadata(), lastConversations()};
    auto direct = GeminiBinding::matchDirect(processes, openIDs);
    std::vector<GeminiProcess> unbound;
    for (const auto& process : processes)
        if (!direct.matches.contains(process.pid)) unbound.push_back(process);
    const GeminiBinding::TranscriptModified modified = [this](const std::string& id) { return transcriptModified(id); };
    GeminiBinding::matchUnboundByCwd(unbound, context, direct.claimed, direct.matches, modified);

    for (const auto& process : processes) {
        auto bound = direct.matches.find(process.pid);
        if (bound == direct.matches.end()) {
            result.insert_or_assign(
                process.pid, AgentEnrichment::make(AgentKind::gemini, SessionState::unknown(), StatusSource::heuristic,
                                                   std::nullopt, std::nullopt, process.startedAt, process.cwd,
                                                   std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                   std::nullopt, commandLineModel(process)));
            continue;
        }
        const std::string& id = bound->second;
        if (verifyOnly) {
            result.insert_or_assign(process.pid, AgentEnrichment::make(AgentKind::gemini, SessionState::unknown(),
                                                                       StatusSource::stateFile, id, std::nullopt,
                                                                       std::nullopt, process.cwd));
            continue;
        }
        auto meta = context.metadata.find(id);
        auto open = openIDs.find(process.pid);
        const bool hasOpenLock = open != openIDs.end() && open->second.contains(id);
        result.insert_or_assign(process.pid,
                                fullEnrichment(process, id, meta == context.metadata.end() ? nullptr : &meta->second,
                                               hasOpenLock));
    }
    return result;
}

AgentEnrichment GeminiEnricher::fullEnrichment(const GeminiProcess& process, const std::string& conversationID,
                                               const GeminiParsers::ConversationMeta* metadata, bool hasOpenLock) {
    const auto path = pathOf(conversationID);
    std::optional<TailSummary> tail;
    if (path) tail = summaryOf(*path);

    AgentEnrichment record = AgentEnrichment::make(AgentKind::gemini, SessionState::unknown(), StatusSource::heuristic,
                                                   conversationID);
    if (metadata && metadata->title) {
        record.title = AgentEnrichment::oneLine(*metadata->title);
    } else if (tail && tail->firstPrompt) {
        record.title = AgentEnrichment::oneLine(*tail->firstPrompt);
    }
    const SessionState state = tail ? tail->status.state : SessionState::unknown();
    if (state != SessionState::unknown()) {
        record.state = state;
        record.statusSource = StatusSource::stateFile;
    } else if (path || hasOpenLock) {
        record.state = SessionState::idle();
        record.statusSource = StatusSource::stateFile;
    }
    std::optional<Date> updated;
    if (tail) {
        takeLatest(updated, tail->status.lastEventAt);
        takeLatest(updated, tail->activity.lastActivityAt);
        if (tail->stat) takeLatest(updated, toDate(tail->stat->modified));
    }
    if (metadata) takeLatest(updated, metadata->updatedAt);
    record.updatedAt = updated ? updated : process.startedAt;
    record.cwd = process.cwd;
    if (tail && tail->lastAssistant) {
        record.preview = AgentEnrichment::oneLine(*tail->lastAssistant);
    } else if (metadata && metadata->preview) {
        record.preview = AgentEnrichment::oneLine(*metadata->preview);
    }
    record.transcriptPath = path;
    if (tail && tail->activity.lastActivityAt) {
        record.lastActivityAt = tail->activity.lastActivityAt;
    } else if (metadata) {
        record.lastActivityAt = metadata->updatedAt;
    }
    if (tail) record.activityLine = tail->activity.activityLine;
    record.model = tail && tail->model ? tail->model : commandLineModel(process);
    return record;
}

std::vector<TranscriptEntry> GeminiEnricher::page(const std::string& path, int limit,
                                                  const TranscriptReading& reading) const {
    if (!isTranscriptPath(path)) return {};
    const std::int64_t window = reading.tailBytes ? std::max<std::int64_t>(*reading.tailBytes, 0)
                                                  : configuration_.transcriptTailBytes;
    struct Window {
        std::string bytes;
        std::uint64_t size = 0;
    };
    const auto read = BoundedFile::withOpened(
        path, SystemFileIO::linksRefused(), [window](const BoundedFile::Opened& file) -> std::optional<Window> {
            auto bytes = file.tail(window);
            if (!bytes) return std::nullopt;
            return Window{std::move(*bytes), file.stat.size};
        });
    if (!read) return {};
    if (reading.report) reading.report->setCovered(static_cast<std::uint64_t>(window) >= read->size);
    return GeminiParsers::transcript(read->bytes, limit);
}

boost::asio::awaitable<std::map<std::int32_t, AgentEnrichment>> GeminiEnricher::enrich(
    std::vector<GeminiProcess> processes, GeminiTerminalProcess::OpenConversations openIDs, bool verifyOnly) {
    using Result = std::map<std::int32_t, AgentEnrichment>;
    auto self = shared_from_this();
    auto body = [self, processes = std::move(processes), openIDs = std::move(openIDs),
                 verifyOnly]() -> boost::asio::awaitable<Result> {
        co_return self->enrichNow(processes, openIDs, verifyOnly);
    };
    auto op = onStrand<Result>(std::move(body));
    co_return co_await std::move(op);
}

boost::asio::awaitable<std::optional<std::string>> GeminiEnricher::transcriptPath(std::string conversationID) {
    using Result = std::optional<std::string>;
    auto self = shared_from_this();
    auto body = [self, conversationID = std::move(conversationID)]() -> boost::asio::awaitable<Result> {
        co_return self->pathOf(conversationID);
    };
    auto op = onStrand<Result>(std::move(body));
    co_return co_await std::move(op);
}

boost::asio::awaitable<std::vector<TranscriptEntry>> GeminiEnricher::transcript(std::string path, int limit,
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

boost::asio::awaitable<GeminiEnricher::TailSummary> GeminiEnricher::tailSummary(std::string path) {
    auto self = shared_from_this();
    auto body = [self, path = std::move(path)]() -> boost::asio::awaitable<TailSummary> {
        co_return self->summaryOf(path);
    };
    auto op = onStrand<TailSummary>(std::move(body));
    co_return co_await std::move(op);
}

boost::asio::awaitable<std::optional<TailActivity>> GeminiEnricher::lastActivity(std::string conversationID) {
    using Result = std::optional<TailActivity>;
    auto self = shared_from_this();
    auto body = [self, conversationID = std::move(conversationID)]() -> boost::asio::awaitable<Result> {
        const auto path = self->pathOf(conversationID);
        if (!path) co_return std::nullopt;
        co_return self->summaryOf(*path).activity;
    };
    auto op = onStrand<Result>(std::move(body));
    co_return co_await std::move(op);
}

boost::asio::awaitable<std::optional<SessionModel>> GeminiEnricher::observedModel(std::string conversationID) {
    using Result = std::optional<SessionModel>;
    auto self = shared_from_this();
    auto body = [self, conversationID = std::move(conversationID)]() -> boost::asio::awaitable<Result> {
        const auto path = self->pathOf(conversationID);
        if (!path) co_return std::nullopt;
        co_return self->summaryOf(*path).model;
    };
    auto op = onStrand<Result>(std::move(body));
    co_return co_await std::move(op);
}

boost::asio::awaitable<std::size_t> GeminiEnricher::tailCacheSize() {
    auto self = shared_from_this();
    auto body = [self]() -> boost::asio::awaitable<std::size_t> { co_return self->tailCache_.size(); };
    auto op = onStrand<std::size_t>(std::move(body));
    co_return co_await std::move(op);
}

namespace {

boost::asio::awaitable<AgentAdapters::GeminiEnrichments> enrichWith(std::shared_ptr<GeminiEnricher> enricher,
                                                                    std::filesystem::path procRoot,
                                                                    std::vector<GeminiProcess> processes,
                                                                    bool verifyOnly) {
    AgentAdapters::GeminiEnrichments result;
    if (processes.empty()) co_return result;
    std::vector<std::int32_t> pids;
    for (const auto& process : processes) pids.push_back(process.pid);
    auto open = GeminiTerminalProcess::openConversationIDsWithStatus(pids, enricher->configuration().baseDirectory,
                                                                     procRoot);
    result.openIDsComplete = open.isComplete;
    auto op = enricher->enrich(std::move(processes), std::move(open.ids), verifyOnly);
    result.enrichments = co_await std::move(op);
    co_return result;
}

boost::asio::awaitable<AgentAdapters::Entries> readWith(std::shared_ptr<GeminiEnricher> enricher, std::string path,
                                                        int limit, TranscriptReading reading) {
    auto op = enricher->transcript(std::move(path), limit, std::move(reading));
    co_return co_await std::move(op);
}

}  // namespace

AgentAdapters geminiAdapters(std::shared_ptr<GeminiEnricher> enricher, std::filesystem::path procRoot) {
    AgentAdapters adapters;
    if (!enricher) return adapters;
    adapters.geminiEnrich = [enricher, procRoot](std::vector<GeminiProcess> processes, bool verifyOnly) {
        return enrichWith(enricher, procRoot, std::move(processes), verifyOnly);
    };
    adapters.geminiTranscript = [enricher](std::string path, int limit, TranscriptReading reading) {
        return readWith(enricher, std::move(path), limit, std::move(reading));
    };
    return adapters;
}

}  // namespace nuvik::host
