#include "Codex/CodexEnricher.hpp"

#include <algorithm>
#include <climits>
#include <system_error>

#include "Codex/CodexEnricher+Internal.hpp"
#include "Codex/CodexTUIControl.hpp"
#include "Codex/CodexThreadModel.hpp"

namespace nuvik::host {

namespace {

constexpr std::int64_t titleHeadBytes = 524'288;
constexpr std::int64_t maxTitleCharacters = 200;
constexpr auto launchSlack = std::chrono::seconds(60);

template <class Case> bool is(const CodexDiscoveryMode& mode) { return std::holds_alternative<Case>(mode); }

}  // namespace

CodexEnricher::Configuration CodexEnricher::Configuration::forHome(const std::filesystem::path& home) {
    Configuration configuration;
    configuration.baseDirectory = home / ".codex";
    return configuration;
}

CodexEnricher::CodexEnricher(boost::asio::any_io_executor executor, Configuration configuration)
    : strand_(boost::asio::make_strand(std::move(executor))), configuration_(std::move(configuration)) {
    if (!configuration_.threadModel) configuration_.threadModel = &CodexThreadModel::read;
    if (!configuration_.tuiInventory) configuration_.tuiInventory = &CodexTUIControl::read;
    if (!configuration_.tuiListeners)
        configuration_.tuiListeners = [](std::int32_t pid) { return CodexTUIInventory::listeners(pid); };
}

const BoundedFileIO& CodexEnricher::fileIO() const {
    if (configuration_.fileIO) return *configuration_.fileIO;
    return SystemFileIO::linksFollowed();
}

bool CodexEnricher::lockFileExists(const std::string& threadID) const {
    std::error_code error;
    return std::filesystem::exists(lockFolder() / (threadID + ".lock"), error);
}

boost::asio::awaitable<CodexEnricher::Enrichments> CodexEnricher::enrich(std::vector<CodexProcess> processes,
                                                                        WritablePaths writablePaths,
                                                                        CodexDiscoveryMode mode) {
    auto self = shared_from_this();
    auto body = [self, processes = std::move(processes), writablePaths = std::move(writablePaths),
                 mode = std::move(mode)]() -> boost::asio::awaitable<Enrichments> {
        if (const auto* verify = std::get_if<CodexDiscoveryModes::verifyTUI>(&mode)) {
            auto verifying = self->verifyTUIHere(verify->selection, processes, writablePaths);
            co_return co_await std::move(verifying);
        }
        if (processes.empty()) co_return Enrichments{};
        TUIBindings tui;
        if (self->hasWriterLocks(mode)) {
            // Only processes that show no open rollout are asked about.
            std::vector<CodexProcess> unwritten;
            for (const auto& process : processes) {
                const auto written = writablePaths.find(process.pid);
                if (written == writablePaths.end() || written->second.empty()) unwritten.push_back(process);
            }
            auto binding = self->tuiBindingsHere(std::move(unwritten));
            tui = co_await std::move(binding);
        }
        co_return self->enrichNow(processes, writablePaths, mode, tui);
    };
    auto op = onStrand<Enrichments>(std::move(body));
    co_return co_await std::move(op);
}

boost::asio::awaitable<CodexEnricher::Enrichments> CodexEnricher::enrich(std::vector<CodexProcess> processes) {
    auto op = enrich(std::move(processes), {}, CodexDiscoveryModes::standard{});
    co_return co_await std::move(op);
}

bool CodexEnricher::hasWriterLocks(const CodexDiscoveryMode& mode) const {
    std::error_code error;
    return !is<CodexDiscoveryModes::standard>(mode) && std::filesystem::exists(lockFolder(), error);
}

CodexEnricher::Enrichments CodexEnricher::enrichNow(const std::vector<CodexProcess>& processes,
                                                    const WritablePaths& writablePaths,
                                                    const CodexDiscoveryMode& mode, const TUIBindings& tui) {
    if (is<CodexDiscoveryModes::verifyTUI>(mode) || processes.empty()) return {};

    const auto earliest =
        std::ranges::min_element(processes, {}, [](const CodexProcess& p) { return p.startedAt; })->startedAt;
    WritablePaths writers = sessionWriterPaths(writablePaths);

    // Read again after the control socket's wait: the same answer as before
    // unless the directory came or went meanwhile.
    const bool hasLocks = hasWriterLocks(mode);

    std::set<std::string> including;
    for (const auto& process : processes)
        if (process.resumedThreadID) including.insert(*process.resumedThreadID);
    for (const auto& [pid, paths] : writers)
        for (const auto& path : paths)
            if (auto id = CodexParsers::threadID(path)) including.insert(std::move(*id));
    for (const auto& [pid, binding] : tui) including.insert(binding.thread);

    const auto rollouts = recentRolloutsNow(CodexTime::fileTime(earliest - launchSlack), including);
    addTUIPaths(tui, processes, rollouts, writers);

    std::vector<Rollout> roots;
    std::set<std::string> subagentPaths;
    for (const auto& rollout : rollouts) {
        if (rollout.meta.parentThreadID) {
            subagentPaths.insert(rollout.path);
        } else {
            roots.push_back(rollout);
        }
    }
    WritablePaths matchWriters = writers;
    for (auto& [pid, paths] : matchWriters)
        for (const auto& path : subagentPaths) paths.erase(path);

    const auto matches = matchRollouts(processes, roots, matchWriters);
    const bool identityOnly = is<CodexDiscoveryModes::verifyTerminalIdentity>(mode);
    const bool terminalMode = is<CodexDiscoveryModes::terminal>(mode);
    const auto names = identityOnly ? std::map<std::string, std::string>{} : threadNames();
    const auto ambiguous = hasLocks && terminalMode ? ambiguousHookDirectories(roots, matches) : std::set<std::string>{};

    Enrichments result;
    for (const auto& process : processes) {
        const auto match = matches.find(process.pid);
        const Rollout* rollout = match == matches.end() ? nullptr : &match->second;
        bool bound = false;
        if (rollout) {
            const auto written = writers.find(process.pid);
            bound = (written != writers.end() && written->second.contains(rollout->path)) ||
                    (!hasLocks && permitsLaunchMatch(*rollout, process));
        }
        const auto shown = tui.find(process.pid);
        const auto port = shown == tui.end() ? std::nullopt : std::optional<std::uint16_t>(shown->second.port);
        if (bound && identityOnly) {
            result[process.pid] = AgentEnrichment::make(AgentKind::codex, SessionState::unknown(),
                                                        StatusSource::stateFile, rollout->meta.id, std::nullopt,
                                                        std::nullopt, process.cwd);
            result[process.pid].codexTUIPort = port;
            continue;
        }
        if (bound) {
            auto record = enrichment(*rollout, names);
            record.codexTUIPort = port;
            record.subagents = subagentsNow(rollout->meta.id, rollouts);
            result[process.pid] = std::move(record);
            continue;
        }
        auto placeholder = AgentEnrichment::make(AgentKind::codex, SessionState::unknown(), StatusSource::heuristic,
                                                 std::nullopt, std::nullopt, std::nullopt, process.cwd);
        if (terminalMode && rollout && !ambiguous.contains(directoryKey(rollout->meta.cwd)) &&
            permitsLaunchMatch(*rollout, process))
            placeholder.codexHookThreadID = rollout->meta.id;
        result[process.pid] = std::move(placeholder);
    }
    return result;
}

AgentEnrichment CodexEnricher::enrichment(const Rollout& rollout, const std::map<std::string, std::string>& names) {
    const auto tail = tailSummaryNow(rollout.path);

    std::optional<std::string> titleSource;
    if (const auto named = names.find(rollout.meta.id); named != names.end()) {
        titleSource = named->second;
    } else if (const auto head = BoundedFile::head(rollout.path, titleHeadBytes, fileIO())) {
        for (const auto& entry : CodexParsers::transcript(*head, INT_MAX, 0)) {
            if (entry.role == TranscriptEntry::Role::user) {
                titleSource = entry.text;
                break;
            }
        }
    }

    SessionState state = SessionState::unknown();
    if (tail.status.inTurn) {
        if (*tail.status.inTurn) {
            state = SessionState::working();
        } else {
            state = tail.status.stoppedOnError ? SessionState::failed() : SessionState::idle();
        }
    }
    const auto source = tail.status.inTurn ? StatusSource::stateFile : StatusSource::heuristic;

    auto record = AgentEnrichment::make(AgentKind::codex, std::move(state), source, rollout.meta.id);
    if (titleSource) record.title = CodexParsers::oneLine(*titleSource, maxTitleCharacters);
    record.updatedAt = tail.status.lastEventAt ? *tail.status.lastEventAt : CodexTime::date(rollout.modified);
    if (tail.lastAssistant) record.preview = CodexParsers::oneLine(*tail.lastAssistant, maxTitleCharacters);
    record.cwd = rollout.meta.cwd;
    record.transcriptPath = rollout.path;
    record.lastActivityAt = tail.activity.lastActivityAt;
    record.activityLine = tail.activity.activityLine;
    record.model = tail.model;
    return record;
}

}  // namespace nuvik::host
