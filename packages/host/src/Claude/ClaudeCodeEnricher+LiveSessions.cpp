#include <algorithm>
#include <system_error>

#include <sys/stat.h>

#include "Claude/ClaudeCodeEnricher.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {

namespace {

constexpr std::int64_t maxStateFileBytes = 262'144;
constexpr std::size_t maxStateFiles = 1'000;
constexpr std::size_t maxAgentsOutputBytes = 2'097'152;
constexpr std::chrono::seconds agentsTimeout{5};

std::optional<Date> modificationTime(const std::string& path) {
    struct ::stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return Date{std::chrono::seconds(info.st_mtim.tv_sec) +
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(info.st_mtim.tv_nsec))};
}

std::optional<Date> latest(std::initializer_list<std::optional<Date>> dates) {
    std::optional<Date> result;
    for (const auto& date : dates)
        if (date && (!result || *date > *result)) result = date;
    return result;
}

}  // namespace

boost::asio::awaitable<std::optional<std::vector<ClaudeLiveSession>>> ClaudeCodeEnricher::agentsList() {
    if (!configuration_.claudeExecutable) co_return std::nullopt;
    if (agentsCommandFailedAt_ && now() - *agentsCommandFailedAt_ < agentsBackOff) co_return std::nullopt;

    // The runner hands the child the host's environment less the host's own
    // settings and anything that looks like a credential.
    CommandRequest request(*configuration_.claudeExecutable, {"agents", "--json"}, std::nullopt, agentsTimeout,
                           maxAgentsOutputBytes, {}, true, std::nullopt);
    auto running = runner_->run(std::move(request));
    const CommandOutcome outcome = co_await std::move(running);
    std::optional<std::vector<ClaudeLiveSession>> list;
    if (outcome && outcome->status == 0 && !outcome->truncated) list = ClaudeParsers::agentsList(outcome->stdout_);
    if (!list) agentsCommandFailedAt_ = now();
    co_return list;
}

boost::asio::awaitable<ClaudeCodeEnricher::LiveSessions> ClaudeCodeEnricher::readLiveSessions() {
    LiveSessions live;
    auto listing = agentsList();
    const auto list = co_await std::move(listing);
    if (list) {
        live.fromAgentsList = true;
        for (const auto& entry : *list) live.sessions.insert_or_assign(entry.pid, entry);
        for (auto& [pid, entry] : live.sessions) {
            const auto file = stateFile(pid);
            if (file && file->sessionId == entry.sessionId && file->status == entry.status && file->updatedAt)
                entry.updatedAt = file->updatedAt;
        }
        co_return live;
    }
    for (auto& record : stateFiles()) live.sessions.insert_or_assign(record.pid, std::move(record));
    co_return live;
}

std::optional<ClaudeLiveSession> ClaudeCodeEnricher::stateFile(std::int32_t pid) const {
    const auto path = configuration_.baseDirectory / "sessions" / (std::to_string(pid) + ".json");
    const auto bytes = BoundedFile::whole(path, maxStateFileBytes, SystemFileIO::linksRefused());
    if (!bytes) return std::nullopt;
    return ClaudeParsers::stateFile(*bytes);
}

std::vector<ClaudeLiveSession> ClaudeCodeEnricher::stateFiles() const {
    std::vector<ClaudeLiveSession> records;
    const auto folder = configuration_.baseDirectory / "sessions";
    std::error_code error;
    std::filesystem::directory_iterator listing(folder, error);
    if (error) return records;
    std::size_t taken = 0;
    for (const auto end = std::filesystem::directory_iterator(); listing != end && taken < maxStateFiles;
         listing.increment(error)) {
        if (error) break;
        const std::string name = listing->path().filename().string();
        if (!name.ends_with(".json")) continue;
        ++taken;
        const auto bytes = BoundedFile::whole(folder / name, maxStateFileBytes, SystemFileIO::linksRefused());
        if (!bytes) continue;
        if (auto record = ClaudeParsers::stateFile(*bytes)) records.push_back(std::move(*record));
    }
    return records;
}

AgentEnrichment ClaudeCodeEnricher::enrichmentOf(const ClaudeLiveSession& session) {
    const auto path = locate(session.sessionId, session.cwd);
    std::optional<TailSummary> tail;
    if (path) tail = summaryOf(*path);
    const ClaudeParsers::TurnEnd* turnEnd = tail && tail->turnEnd ? &*tail->turnEnd : nullptr;
    const std::optional<Date> turnEndAt = turnEnd ? std::optional<Date>(turnEnd->at) : std::nullopt;

    std::optional<std::string> titleSource;
    if (tail && tail->titles.customTitle) {
        titleSource = tail->titles.customTitle;
    } else if (tail && tail->titles.aiTitle) {
        titleSource = tail->titles.aiTitle;
    } else if (session.name) {
        titleSource = session.name;
    } else if (tail && tail->titles.firstPrompt) {
        titleSource = tail->titles.firstPrompt;
    }

    SessionState state = ClaudeParsers::state(session.status, session.waitingFor);
    if (session.status == "shell" && turnEnd &&
        (turnEnd->backgroundShell || (session.updatedAt && turnEnd->at >= *session.updatedAt)))
        state = SessionState::idle();

    std::optional<Date> lastActivityAt;
    if (tail && tail->activity.lastActivityAt) {
        lastActivityAt = tail->activity.lastActivityAt;
    } else if (turnEndAt) {
        lastActivityAt = turnEndAt;
    } else {
        lastActivityAt = session.updatedAt;
    }
    std::optional<Date> updatedAt = latest({session.updatedAt, lastActivityAt, turnEndAt});
    if (!updatedAt) updatedAt = session.startedAt;
    if (!updatedAt && path) updatedAt = modificationTime(*path);

    std::optional<std::vector<SubagentSummary>> subagents;
    if (path) subagents = listSubagents(*path, tail ? tail->subagentEnds : Ends{});

    AgentEnrichment enrichment = AgentEnrichment::make(AgentKind::claude, std::move(state), StatusSource::stateFile,
                                                       session.sessionId);
    if (titleSource) enrichment.title = AgentEnrichment::oneLine(*titleSource);
    enrichment.updatedAt = updatedAt;
    enrichment.cwd = session.cwd;
    if (tail && tail->titles.lastAssistant) enrichment.preview = AgentEnrichment::oneLine(*tail->titles.lastAssistant);
    enrichment.transcriptPath = path;
    enrichment.lastActivityAt = lastActivityAt;
    if (tail) enrichment.activityLine = tail->activity.activityLine;
    enrichment.subagents = std::move(subagents);
    if (tail) enrichment.model = tail->model;
    return enrichment;
}

}  // namespace nuvik::host
