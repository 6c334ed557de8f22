#include <algorithm>
#include <cctype>

#include "Codex/CodexEnricher+Internal.hpp"

namespace nuvik::host {

namespace {

constexpr std::size_t maxTUIProcesses = 32;
constexpr std::int64_t maxFirstLineBytes = 1'048'576;

std::string lowerText(const UUID& uuid) {
    std::string text = uuid.uuidString();
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::set<std::uint16_t> CodexEnricher::listenersOf(std::int32_t pid) const { return configuration_.tuiListeners(pid); }

bool CodexEnricher::isTUIRoot(const std::string& path, const UUID& thread, const std::string& cwd) const {
    const auto line = BoundedFile::open(configuration_.baseDirectory, path, [](const BoundedFile::Opened& opened) {
        return opened.firstLine(maxFirstLineBytes);
    });
    return line && isRootRollout(*line, thread, cwd, true);
}

boost::asio::awaitable<CodexEnricher::TUIBindings> CodexEnricher::tuiBindingsHere(std::vector<CodexProcess> processes) {
    if (processes.empty() || processes.size() > maxTUIProcesses) co_return TUIBindings{};
    std::map<std::int32_t, std::set<std::uint16_t>> listening;
    for (const auto& process : processes) {
        if (listening.contains(process.pid)) continue;
        auto ports = listenersOf(process.pid);
        if (!ports.empty()) listening[process.pid] = std::move(ports);
    }
    // Nobody listens: the control socket is not contacted.
    if (listening.empty()) co_return TUIBindings{};

    auto reading = configuration_.tuiInventory(configuration_.baseDirectory);
    const CodexTUIInventory inventory = co_await std::move(reading);

    TUIBindings bindings;
    for (const auto& [pid, ports] : listening) {
        const auto first = inventory.binding(ports);
        if (!first) continue;
        // A process that closed or moved its port during the read is not bound.
        const auto again = inventory.binding(listenersOf(pid));
        if (again && again->port == first->port) bindings[pid] = CodexTUIBinding{first->thread, first->port};
    }
    co_return bindings;
}

void CodexEnricher::addTUIPaths(const TUIBindings& bindings, const std::vector<CodexProcess>& processes,
                                const std::vector<Rollout>& rollouts, WritablePaths& paths) const {
    for (const auto& process : processes) {
        const auto bound = bindings.find(process.pid);
        if (bound == bindings.end()) continue;
        const auto& thread = bound->second.thread;
        const auto uuid = UUID::parse(thread);
        if (!uuid) continue;
        const Rollout* only = nullptr;
        int count = 0;
        for (const auto& rollout : rollouts) {
            if (rollout.meta.id != thread) continue;
            only = &rollout;
            ++count;
        }
        if (count != 1 || CodexParsers::threadID(only->path) != thread) continue;
        if (isTUIRoot(only->path, *uuid, process.cwd)) paths[process.pid] = {only->path};
    }
}

boost::asio::awaitable<CodexEnricher::Enrichments> CodexEnricher::verifyTUIHere(CodexTUISelection selection,
                                                                               std::vector<CodexProcess> processes,
                                                                               WritablePaths writers) {
    const auto found = std::ranges::find(processes, selection.process);
    if (found == processes.end()) co_return Enrichments{};
    const CodexProcess process = *found;
    const auto hasOpenRollout = [&](std::int32_t pid) {
        const auto written = writers.find(pid);
        return written != writers.end() && !written->second.empty();
    };
    // A process that shows an open rollout is bound by it, not by its interface.
    if (hasOpenRollout(process.pid)) co_return Enrichments{};
    const auto uuid = UUID::parse(selection.thread);
    if (!uuid || !isTUIRoot(selection.path, *uuid, process.cwd)) co_return Enrichments{};
    const std::string thread = lowerText(*uuid);

    const auto sessionWriters = sessionWriterPaths(writers);
    for (const auto& other : processes) {
        if (other == process) continue;
        const auto own = sessionWriters.find(other.pid);
        if (own != sessionWriters.end()) {
            for (const auto& path : own->second)
                if (CodexParsers::threadID(path) == thread) co_return Enrichments{};
        } else if (other.resumedThreadID == thread) {
            co_return Enrichments{};
        }
    }

    std::vector<CodexProcess> unwritten;
    for (const auto& candidate : processes)
        if (!hasOpenRollout(candidate.pid)) unwritten.push_back(candidate);
    auto binding = tuiBindingsHere(std::move(unwritten));
    const auto bindings = co_await std::move(binding);
    int naming = 0;
    bool ours = false;
    for (const auto& [pid, bound] : bindings) {
        if (bound.thread != thread) continue;
        ++naming;
        ours = pid == process.pid && bound.port == selection.port;
    }
    if (naming != 1 || !ours) co_return Enrichments{};

    auto record = AgentEnrichment::make(AgentKind::codex, SessionState::unknown(), StatusSource::stateFile,
                                        selection.thread, std::nullopt, std::nullopt, process.cwd);
    record.codexTUIPort = selection.port;
    Enrichments result;
    result[process.pid] = std::move(record);
    co_return result;
}

boost::asio::awaitable<CodexEnricher::TUIBindings> CodexEnricher::tuiBindings(std::vector<CodexProcess> processes) {
    auto self = shared_from_this();
    auto body = [self, processes = std::move(processes)]() -> boost::asio::awaitable<TUIBindings> {
        auto binding = self->tuiBindingsHere(processes);
        co_return co_await std::move(binding);
    };
    auto op = onStrand<TUIBindings>(std::move(body));
    co_return co_await std::move(op);
}

boost::asio::awaitable<CodexEnricher::Enrichments> CodexEnricher::verifyTUI(CodexTUISelection selection,
                                                                           std::vector<CodexProcess> processes,
                                                                           WritablePaths writers) {
    auto self = shared_from_this();
    auto body = [self, selection = std::move(selection), processes = std::move(processes),
                 writers = std::move(writers)]() -> boost::asio::awaitable<Enrichments> {
        auto verifying = self->verifyTUIHere(selection, processes, writers);
        co_return co_await std::move(verifying);
    };
    auto op = onStrand<Enrichments>(std::move(body));
    co_return co_await std::move(op);
}

}  // namespace nuvik::host
