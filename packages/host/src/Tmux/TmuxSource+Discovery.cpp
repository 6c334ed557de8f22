#include <set>
#include <utility>

#include "Discovery/DiscoveryCoverage.hpp"
#include "Git/WorktreeResolver.hpp"
#include "Process/CappedBuffer.hpp"
#include "Screen/TerminalSummary.hpp"
#include "Tmux/TmuxParsers.hpp"
#include "Tmux/TmuxSource.hpp"


namespace nuvik::host {
namespace asio = boost::asio;

namespace {

struct ListedPane {
    std::string socket;
    TmuxPane pane;
};

// Carried rows may be read but not typed into: the agent may be gone.
const SessionCapabilities carriedAway = {SessionCapabilities::sendText, SessionCapabilities::sendKeys,
                                         SessionCapabilities::answerPermission};

}  // namespace

asio::awaitable<SourceResult<std::vector<SessionSummary>>> TmuxSource::discover() {
    auto passing = runPass(nullptr);
    auto pass = co_await std::move(passing);
    co_return std::move(pass.sessions);
}

asio::awaitable<SourceResult<RegistryDiscovery>> TmuxSource::discoverWithCoverage(DiscoveryCoverage& coverage) {
    auto passing = runPass(&coverage);
    auto pass = co_await std::move(passing);
    co_return pass;
}

asio::awaitable<RegistryDiscovery> TmuxSource::runPass(DiscoveryCoverage* coverage) {
    auto self = shared_from_this();
    const std::vector<std::string> sockets = configuration_.sockets();
    // Pruned for this pass only; configuredPanes_ itself changes in applyConfiguredModels.
    std::map<std::string, ConfiguredPane> configured = configuredPanes();
    std::set<std::string> unlisted;

    std::vector<ListedPane> listed;
    for (const auto& socket : sockets) {
        CommandRequest request(configuration_.tmuxPath,
                               {"-u", "-S", socket, "list-panes", "-a", "-F", TmuxParsers::listFormat()},
                               std::nullopt, commandTimeout, maxListingBytes);
        auto running = runner_->run(std::move(request));
        auto outcome = co_await std::move(running);
        if (!outcome || outcome->status != 0) {
            DiscoveryCoverage::incomplete(coverage);
            unlisted.insert(socket);
            continue;
        }
        // A cut listing still gives its first panes.
        if (outcome->truncated) {
            DiscoveryCoverage::incomplete(coverage);
            unlisted.insert(socket);
        }
        for (auto& pane : TmuxParsers::panes(lossyUTF8(outcome->stdout_), coverage))
            listed.push_back(ListedPane{socket, std::move(pane)});
    }

    TerminalAgentScan::Result scan;
    if (!listed.empty()) {
        auto snapshotting = scanner_.inspector.snapshot(coverage);
        ProcessTable table = co_await std::move(snapshotting);
        std::vector<std::int32_t> roots;
        for (const auto& entry : listed) roots.push_back(entry.pane.pid);
        auto scanning = scanner_.scan(std::move(table), std::move(roots), CodexDiscoveryModes::standard{}, coverage);
        scan = co_await std::move(scanning);
    }

    const Date passTime = now();
    auto resolving = resolver();
    const std::shared_ptr<WorktreeResolver> worktrees = co_await std::move(resolving);

    std::map<std::string, Record> previous;
    std::map<std::string, SessionSummary> previousRows;
    {
        std::lock_guard lock(mutex_);
        previous = records_;
        previousRows = rows_;
    }

    RegistryDiscovery discovery;
    std::map<std::string, Record> records;
    std::map<std::string, SessionSummary> rows;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const auto& [socket, pane] = listed[i];
        const AgentProcessMatch& fresh = scan.matches[i];
        const std::string id = sessionID(socket, pane.paneId);
        // Two servers may share a socket name; the first listed pane wins.
        if (records.contains(id)) continue;
        // A launched agent not seen yet, or a pass that cannot tell, leaves the launch model alone.
        if (auto launched = configured.find(id); launched != configured.end() && launched->second.socket == socket &&
                                                  launched->second.pid == pane.pid) {
            if (!scan.table.isComplete || (!launched->second.agentPID && !fresh.agent)) configured.erase(launched);
        }

        Record record{socket, pane, fresh, std::nullopt, std::nullopt};
        bool carried = false;
        if (auto old = previous.find(id); !scan.table.isComplete && old != previous.end() &&
                                          old->second.pane.pid == pane.pid && old->second.match.agent) {
            const auto& since = old->second.degradedSince;
            const double degraded =
                since ? std::chrono::duration<double>(passTime - *since).count() : 0.0;
            if (!since || degraded < configuration_.graceWindow) {
                carried = true;
                record.match = old->second.match;
                record.enrichment = old->second.enrichment;
                record.degradedSince = since.value_or(passTime);
            }
        }
        if (!carried) record.enrichment = scan.enrichment(fresh);
        if (!record.match.agent && !configuration_.includeShellSessions) continue;

        std::optional<std::string> cwd = scan.cwd(record.match);
        if (!cwd && record.enrichment) cwd = record.enrichment->cwd;
        if (!cwd) cwd = pane.currentPath;

        auto summarizing = summary(record, id, cwd, passTime, worktrees);
        SessionSummary row = co_await std::move(summarizing);
        if (carried) row.capabilities -= carriedAway;
        // A row whose time is only the time of this pass keeps its earlier
        // time while nothing else changes, so a quiet pane publishes nothing.
        if (!(record.enrichment && record.enrichment->updatedAt)) {
            if (auto before = previousRows.find(id); before != previousRows.end()) {
                SessionSummary same = before->second;
                same.updatedAt = row.updatedAt;
                if (same == row) row.updatedAt = before->second.updatedAt;
            }
        }
        if (record.enrichment && record.enrichment->codexHookThreadID)
            discovery.hookThreads[id] = *record.enrichment->codexHookThreadID;
        records.emplace(id, std::move(record));
        rows.emplace(id, row);
        discovery.sessions.push_back(std::move(row));
    }

    std::map<std::string, ConfiguredPane> tracking;
    for (auto& [id, pane] : configured) {
        if (unlisted.contains(pane.socket)) {
            auto record = records.find(id);
            if (record == records.end() || record->second.socket != pane.socket) continue;
        }
        tracking.emplace(id, std::move(pane));
    }
    applyConfiguredModels(discovery.sessions, records, tracking);

    {
        std::lock_guard lock(mutex_);
        records_ = std::move(records);
        rows_ = std::move(rows);
    }
    co_return discovery;
}

asio::awaitable<SessionSummary> TmuxSource::summary(Record record, std::string id, std::optional<std::string> cwd,
                                                    Date passTime, std::shared_ptr<WorktreeResolver> worktrees) {
    std::optional<std::string> title = record.pane.title;
    // tmux titles a pane with the host name until a program sets its own.
    if (title && TmuxParsers::isHostName(*title, TmuxParsers::localHostNames())) title.reset();

    TerminalSummary terminal;
    terminal.id = std::move(id);
    terminal.source = std::string(sourceID);
    terminal.agent = record.match.agent;
    terminal.enrichment = record.enrichment;
    terminal.cwd = std::move(cwd);
    terminal.paneTitle = std::move(title);
    terminal.placeholder = record.pane.session + ":" + record.pane.windowIndex + "." + record.pane.paneIndex;
    terminal.capabilities = {SessionCapabilities::readScreen, SessionCapabilities::sendText,
                             SessionCapabilities::sendKeys};

    std::optional<std::string> screen;
    if (terminal.needsScreen()) {
        auto capturing = plainScreen(record);
        screen = co_await std::move(capturing);
    }
    auto making = terminal.make(*worktrees, std::move(screen), passTime);
    SessionSummary row = co_await std::move(making);
    co_return row;
}

asio::awaitable<std::optional<std::string>> TmuxSource::plainScreen(Record record) {
    CommandRequest request(configuration_.tmuxPath,
                           {"-u", "-S", record.socket, "capture-pane", "-p", "-t", record.pane.paneId}, std::nullopt,
                           rowCaptureTimeout, maxScreenBytes);
    auto running = runner_->run(std::move(request));
    auto outcome = co_await std::move(running);
    if (!outcome || outcome->status != 0 || outcome->truncated) co_return std::nullopt;
    co_return lossyUTF8(outcome->stdout_);
}

}  // namespace nuvik::host
